/*
 * Checks the catalogue loader and the C++ writer from the outside, with small JSON area files
 * assembled as strings. The helpers build a message object, wrap messages into an area file and
 * turn a refused load into its error text. The loader tests look at the order, the pieces and the
 * copied texts of the result, or at the words of a refusal. The writer tests pass a loaded
 * catalogue on to the generator and search the generated text for exact fragments, so even a
 * change of spacing in the output can fail them.
 */
#include "tools/catalogue/catalogue_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/catalogue/catalogue_writer.h"

namespace tarnwick::tools {
namespace {

using ::testing::HasSubstr;

// A message object with all eight languages; `overrides` is spliced in last
// and may replace a language ("\"ja\": \"\"") or add fields.
std::string message(const std::string& key, const std::string& text,
                    const std::string& overrides = {}) {
  // Key, text and overrides go in without JSON escaping, so a quote or backslash in them has to be
  // escaped by the caller.
  std::string out = "{\"key\": \"" + key + "\"";
  for (auto lang : kCatalogueLanguages) {
    const std::string tag(lang);
    // Writing the default beside an override would name the field twice, which the loader refuses.
    // The closing quote is part of the search, so an override of "zh-Hant" does not suppress "zh".
    // The search covers the whole string, though: a parameter named "de" would drop the German
    // text too.
    if (overrides.find("\"" + tag + "\"") != std::string::npos) continue;
    out += ", \"" + tag + "\": \"" + text + "\"";
  }
  if (!overrides.empty()) out += ", " + overrides;
  return out + "}";
}

std::string file(const std::vector<std::string>& messages) {
  std::string out = "{\"area\": \"test\", \"messages\": [";
  for (size_t i = 0; i < messages.size(); ++i) out += (i ? ", " : "") + messages[i];
  return out + "]}";
}

// The position in the list is the placeholder number: {0} is serverName and {1} is seconds.
const std::string kTwoParams =
    "\"params\": [{\"name\": \"serverName\", \"kind\": \"text\"}, "
    "{\"name\": \"seconds\", \"kind\": \"integer\"}]";

// Gives the error text of a refused load. "accepted" contains none of the explanations looked for,
// so data that loads by mistake fails the match and the report shows why. Other exception types
// pass through to the test framework.
std::string refusal(const std::vector<DataFile>& files) {
  try {
    loadCatalogue(files);
  } catch (const CatalogueError& e) {
    return e.what();
  }
  return "accepted";
}

// "zeta" is listed first in the data, so finding "alpha" at index 0 proves the sorting.
TEST(CatalogueModel, ReadsFixedAndParameterisedMessagesSortedByKey) {
  const auto catalogue = loadCatalogue(
      {{"a.json", file({message("zeta", "Z"), message("alpha", "{1} waited {0}s", kTwoParams)})}});
  // The size checks are ASSERTs because the indexing after them would be out of bounds on a
  // shorter list.
  ASSERT_EQ(catalogue.messages.size(), 2u);
  const Message& alpha = catalogue.messages[0];
  EXPECT_EQ(alpha.key, "alpha");
  ASSERT_EQ(alpha.params.size(), 2u);
  EXPECT_EQ(alpha.params[1].kind, ParamKind::Integer);
  // "{1} waited {0}s" splits into slot 1, " waited ", slot 0 and "s". There is no empty literal
  // before the leading placeholder, hence four pieces and not five.
  const auto& pieces = alpha.texts[0];
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].param, 1);
  EXPECT_EQ(pieces[1].literal, " waited ");
  EXPECT_EQ(pieces[2].param, 0);
  EXPECT_EQ(pieces[3].literal, "s");
  // Index 7 is "de", the last language.
  EXPECT_EQ(catalogue.messages[1].texts[7][0].literal, "Z");
}

// The source message sits in another file, so the reference has to resolve across all files loaded
// together. "homeGotIt" sorts before "shopPaidDialogOk", which puts the copy at index 1.
TEST(CatalogueModel, SameAsCopiesTextsAndKeepsOverrides) {
  const auto catalogue = loadCatalogue(
      {{"a.json", file({message("homeGotIt", "Got it")})},
       {"b.json",
        file({"{\"key\": \"shopPaidDialogOk\", \"sameAs\": \"homeGotIt\", \"ko\": \"확인\"}"})}});
  const Message& paid = catalogue.messages[1];
  EXPECT_EQ(paid.key, "shopPaidDialogOk");
  EXPECT_EQ(paid.texts[2][0].literal, "Got it");  // en
  EXPECT_EQ(paid.texts[4][0].literal, "확인");    // ko
}

// Every refusal the data must meet, with the words that explain it.
TEST(CatalogueModel, RefusesBadData) {
  struct Case {
    const char* name;
    std::vector<DataFile> files;
    const char* explanation;
  };
  // Each explanation is only a part of the expected error, so a case may raise further problems:
  // the first one lacks every language but zh and looks just for the zh-Hant line.
  const std::vector<Case> cases = {
      {"missing language",
       {{"a.json", file({"{\"key\": \"cancel\", \"zh\": \"取消\"}"})}},
       "no zh-Hant text"},
      {"empty text",
       {{"a.json", file({message("cancel", "x", "\"ja\": \"\"")})}},
       "the ja text is empty"},
      {"blank text",
       {{"a.json", file({message("cancel", "x", "\"de\": \"  \"")})}},
       "the de text is empty"},
      {"text not a string",
       {{"a.json", file({message("cancel", "x", "\"ru\": 3")})}},
       "the ru text must be a JSON string"},
      {"placeholder in fixed message",
       {{"a.json", file({message("cancel", "x {0}")})}},
       "has a placeholder but the message takes no parameters"},
      {"placeholder missing",
       {{"a.json", file({message("wait", "{0} only", kTwoParams)})}},
       "does not use {1}"},
      {"placeholder out of range",
       {{"a.json", file({message("wait", "{0} {1} {2}", kTwoParams)})}},
       "uses {2} but the message takes 2 parameter(s)"},
      {"placeholder missing in one language",
       {{"a.json", file({message("wait", "{0} {1}", kTwoParams + ", \"es\": \"{1}\"")})}},
       "the es text does not use {0}"},
      {"stray opening brace",
       {{"a.json", file({message("cancel", "a {x} b")})}},
       "is not a placeholder"},
      {"stray closing brace",
       {{"a.json", file({message("cancel", "a } b")})}},
       "closes no placeholder"},
      {"duplicate key in one file",
       {{"a.json", file({message("cancel", "x"), message("cancel", "y")})}},
       "duplicate key"},
      {"duplicate key across files",
       {{"a.json", file({message("cancel", "x")})}, {"b.json", file({message("cancel", "y")})}},
       "duplicate key (also in a.json)"},
      {"key not an identifier",
       {{"a.json", file({message("vpn-status", "x")})}},
       "lower camel case identifier"},
      {"key starts upper case",
       {{"a.json", file({message("Cancel", "x")})}},
       "lower camel case identifier"},
      {"key is a keyword", {{"a.json", file({message("delete", "x")})}}, "reserved name"},
      {"key is a member name", {{"a.json", file({message("text", "x")})}}, "reserved name"},
      {"field named twice",
       {{"a.json", file({"{\"key\": \"cancel\", \"zh\": \"a\", \"zh\": \"b\"}"})}},
       "\"zh\" appears twice"},
      {"unknown field",
       {{"a.json", file({message("cancel", "x", "\"zh_Hant\": \"x\"")})}},
       "unknown field \"zh_Hant\""},
      {"unknown parameter kind",
       {{"a.json",
         file({message("wait", "{0}", "\"params\": [{\"name\": \"n\", \"kind\": \"double\"}]")})}},
       "must be \"integer\" or \"text\""},
      {"parameter named twice",
       {{"a.json", file({message("wait", "{0}{1}",
                                 "\"params\": [{\"name\": \"n\", \"kind\": \"text\"}, "
                                 "{\"name\": \"n\", \"kind\": \"text\"}]")})}},
       "named twice"},
      {"one parameter name with two kinds",
       {{"a.json",
         file({message("one", "{0}", "\"params\": [{\"name\": \"count\", \"kind\": \"text\"}]"),
               message("two", "{0}",
                       "\"params\": [{\"name\": \"count\", \"kind\": \"integer\"}]")})}},
       "has another kind"},
      {"sameAs unknown key",
       {{"a.json", file({"{\"key\": \"a\", \"sameAs\": \"nope\"}"})}},
       "unknown key `nope`"},
      {"not JSON", {{"a.json", "{\"messages\": ["}}, "not valid JSON"},
      {"no message list", {{"a.json", "{\"area\": \"x\"}"}}, "\"messages\" must be a list"},
  };
  // EXPECT lets the remaining cases run after a failure, and the name tells which one failed.
  for (const auto& c : cases) {
    EXPECT_THAT(refusal(c.files), HasSubstr(c.explanation)) << c.name;
  }
}

// One message has an empty text and the other a placeholder without parameters. Both must be
// reported from a single load.
TEST(CatalogueModel, ListsEveryProblemNotJustTheFirst) {
  try {
    loadCatalogue(
        {{"a.json", file({message("cancel", "x", "\"ja\": \"\""), message("ok", "{0}")})}});
    FAIL() << "accepted";
  } catch (const CatalogueError& e) {
    EXPECT_THAT(e.what(), HasSubstr("`cancel`: the ja text is empty"));
    EXPECT_THAT(e.what(), HasSubstr("`ok`: the zh text has a placeholder"));
  }
}

// The control character and "23" are joined at run time because "\x0123" would be read as one long
// hex escape.
TEST(CatalogueWriter, EscapesTextsForWideLiterals) {
  EXPECT_EQ(cxxStringBody("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  // A control character becomes a three-digit octal escape, so digits after
  // it stay text.
  EXPECT_EQ(cxxStringBody(std::string("\x01") + "23"), "\\00123");
  // Non-ASCII characters and braces pass through unchanged.
  EXPECT_EQ(cxxStringBody("连接 «{0}» …"), "连接 «{0}» …");
}

// The two messages cover both accessor forms: "cancel" has no parameters and is defined inline in
// the header, while "wait" takes two typed arguments and is only declared there.
TEST(CatalogueWriter, WritesTypedAccessors) {
  const auto catalogue = loadCatalogue(
      {{"a.json", file({message("cancel", "Cancel"), message("wait", "{1}: {0}", kTwoParams)})}});
  const std::string header = writeCatalogueHeader(catalogue);
  EXPECT_THAT(header, HasSubstr("QString cancel() const { return text(Msg::cancel); }"));
  EXPECT_THAT(header,
              HasSubstr("QString wait(arg::ServerName serverName, arg::Seconds seconds) const;"));
  // An integer parameter becomes a constexpr wrapper around qint64, a text parameter one around
  // QString without constexpr.
  EXPECT_THAT(header, HasSubstr("struct Seconds {\n  constexpr explicit Seconds(qint64 v)"));
  EXPECT_THAT(header, HasSubstr("struct ServerName {\n  explicit ServerName(QString v)"));
  const std::string source = writeCatalogueSource(catalogue, "gen.h");
  // The text "{1}: {0}" keeps its own order here, slot 1 first, although the accessor takes
  // serverName first.
  EXPECT_THAT(source, HasSubstr("k_wait_en[] = {slot(1), lit(u\": \"), slot(0)};"));
  // A catalogue that echoes keys answers with the key and the arguments in
  // the order of the parameters, not of the text.
  EXPECT_THAT(header, HasSubstr("void echoKeys() { echoKeys_ = true; }"));
  // The 2 is the number of arguments of "wait".
  EXPECT_THAT(source, HasSubstr("if (echoKeys_) return echo(\"wait\", args_, 2);"));
  EXPECT_THAT(source, HasSubstr("if (echoKeys_) return QLatin1String(kFixedNames"));
}

}  // namespace
}  // namespace tarnwick::tools

/*
 * Pins down how a user's routing rules are cleaned, ordered, stored and turned into text for the
 * core. A table of typed inputs fixes what normalize accepts, and the tests after it check steps
 * that work on normalised rules: dropping duplicates, ranking, rule lines, DNS rules, the
 * fingerprint and the stored JSON. Expected texts are compared whole, so separators, member order
 * and letter case are part of the contract. Two tests touch state outside their own locals: the
 * message test switches the current language and resets it, and the store test writes a
 * preferences file through its fixture before saving over it.
 */
#include "app/nodes/custom_rules.h"

#include <gtest/gtest.h>

#include "app/l10n/app_loc.h"
#include "app/l10n/catalogue_index.h"
#include "app/testing/store_test_fixture.h"
#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

using nlohmann::ordered_json;
using E = RuleInputError;
using K = RuleKind;

// One row of the table. A non-null value means success is expected and error is ignored; a null
// value means failure is expected and error names the reason.
struct NormalizeCase {
  K kind;
  const char* raw;
  const char* value;  // nullptr when an error is expected
  // The default lets rows that succeed leave this out. A row with a null value should name its
  // error, or it silently expects E::empty.
  E error = E::empty;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NormalizeCase. A failing row then shows its kind and typed text instead of raw bytes.
void PrintTo(const NormalizeCase& c, std::ostream* os) {
  *os << ruleKindName(c.kind).toStdString() << " '" << c.raw << "'";
}

// 128 characters, the most a program's name may have, and one more.
constexpr const char* kLongestProcess =
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
// Together with the constant above it brackets the limit: the shorter one must come back
// unchanged, this one must give tooLong.
constexpr const char* kTooLongProcess =
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Empty because normalize is a static function of its two arguments, so no row needs any set-up.
class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, GivesValueOrError) {
  const auto& c = GetParam();
  // Some rows hold full-width digits and Chinese punctuation, so the bytes must be read as UTF-8
  // for normalize to see the characters a user would type.
  const auto result = CustomRules::normalize(c.kind, QString::fromUtf8(c.raw));
  // Exactly one of value and error may be set. Stopping here when both or neither are set keeps
  // the failure messages below from reading an empty optional, since each reads the other side.
  ASSERT_NE(result.value.has_value(), result.error.has_value());
  if (c.value) {
    ASSERT_TRUE(result.value) << ruleInputErrorName(*result.error).toStdString();
    EXPECT_EQ(result.value->toStdString(), c.value);
  } else {
    ASSERT_TRUE(result.error) << result.value->toStdString();
    // Names are compared so that a mismatch reads as words. The check can tell two errors apart
    // only while their names differ.
    EXPECT_EQ(ruleInputErrorName(*result.error), ruleInputErrorName(c.error));
  }
}

// Port rows: "22 / 21" is sorted and the touching ports join into 21-22, while 20 and 22 stay
// apart as 20/22. "1-100 100-65535" fails because together it covers the same ports as the refused
// 1-65535. Seventeen ports give tooLong although they would join into 1-17, so the limit applies
// before joining. For addresses, host bits are cleared, and an IPv4-mapped prefix loses its 96
// leading bits: /104 becomes /8, and /95 is refused because it reaches outside the mapped part.
INSTANTIATE_TEST_SUITE_P(
    CustomRules, NormalizeTest,
    ::testing::Values(
        // Domains typed as whole addresses come down to the host name.
        NormalizeCase{K::domain, "  HTTPS://user:pw@Www.Example.COM:8443/a/b?q=1#f ",
                      "www.example.com"},
        NormalizeCase{K::domain, "*.example.com", "example.com"},
        NormalizeCase{K::domain, "+.*.example.com.", "example.com"},
        NormalizeCase{K::domain, "..example.com", "example.com"},
        NormalizeCase{K::domain, "*.+.*...a.example", "a.example"},
        NormalizeCase{K::domain, "*..*.example.com", nullptr, E::badDomain},
        NormalizeCase{K::domain, "my_host.example", "my_host.example"},
        NormalizeCase{K::domain, "  ", nullptr, E::empty},
        NormalizeCase{K::domain, "*.", nullptr, E::empty},
        NormalizeCase{K::domain, "localhost", nullptr, E::badDomain},
        NormalizeCase{K::domain, "a..b", nullptr, E::badDomain},
        NormalizeCase{K::domain, "-a.com", nullptr, E::badDomain},
        NormalizeCase{K::domain, "例子.com", nullptr, E::notAscii},
        NormalizeCase{K::domain, "192.168.1.1", nullptr, E::looksLikeIp},
        NormalizeCase{K::domain, "[::1]", nullptr, E::looksLikeIp},
        NormalizeCase{K::domain, "999.1.1.1", nullptr, E::looksLikeIp},
        NormalizeCase{K::domain, "a.123", nullptr, E::looksLikeIp},
        NormalizeCase{K::domain, "example.com:99999", "example.com"},
        // A line break inside is never taken for the end of a label.
        NormalizeCase{K::domain, "e8e\n.7e7", nullptr, E::badDomain},
        NormalizeCase{K::domainFull, "a.b\n.com", nullptr, E::badDomain},
        NormalizeCase{K::domain, "example.com:80\n/x", nullptr, E::badDomain},
        // 254 characters.
        NormalizeCase{
            K::domain,
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.aaaaaaaaaaaaaaaaaaaaaaaaaaa"
            "aaaaaaaaaaaaaaaaaaaaaaa.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.aa"
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.aaaaaaaaaaaaaaaaaaaaaaaaaaaa"
            "aaaaaaaaaaaaaaaaaaaaaa.com",
            nullptr, E::tooLong},
        NormalizeCase{K::domainFull, "*.example.com", nullptr, E::wildcardInFull},
        NormalizeCase{K::domainFull, "https://.example.com", nullptr, E::wildcardInFull},
        NormalizeCase{K::domainFull, "+.example.com", nullptr, E::wildcardInFull},
        NormalizeCase{K::domainFull, " HTTP://API.Example.com/x ", "api.example.com"},
        NormalizeCase{K::keyword, " GooGle ", "google"},
        NormalizeCase{K::keyword, "a", nullptr, E::badKeyword},
        NormalizeCase{K::keyword, "has space", nullptr, E::badKeyword},
        NormalizeCase{K::keyword, "谷歌", nullptr, E::notAscii},
        NormalizeCase{K::keyword,
                      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", nullptr,
                      E::tooLong},
        NormalizeCase{K::ipCidr, "192.168.1.77/24", "192.168.1.0/24"},
        NormalizeCase{K::ipCidr, " 10.1.2.3 ", "10.1.2.3/32"},
        NormalizeCase{K::ipCidr, "10.1.2.3 / 9", "10.0.0.0/9"},
        NormalizeCase{K::ipCidr, "::ffff:10.0.0.1/104", "10.0.0.0/8"},
        NormalizeCase{K::ipCidr, "::ffff:10.0.0.1", "10.0.0.1/32"},
        NormalizeCase{K::ipCidr, "[2001:DB8:0:0:1::1]/64", "2001:db8::/64"},
        NormalizeCase{K::ipCidr, "2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1/128"},
        NormalizeCase{K::ipCidr, "2001:db8::1:0:0:1/128", "2001:db8::1:0:0:1/128"},
        NormalizeCase{K::ipCidr, "fe80::1/10", "fe80::/10"},
        NormalizeCase{K::ipCidr, "::ffff:10.0.0.1/95", nullptr, E::badPrefix},
        NormalizeCase{K::ipCidr, "10.0.0.0/0", nullptr, E::badPrefix},
        NormalizeCase{K::ipCidr, "10.0.0.0/33", nullptr, E::badPrefix},
        NormalizeCase{K::ipCidr, "10.0.0.0/x", nullptr, E::badPrefix},
        NormalizeCase{K::ipCidr, "::/129", nullptr, E::badPrefix},
        NormalizeCase{K::ipCidr, "fe80::1%eth0", nullptr, E::badIp},
        NormalizeCase{K::ipCidr, "10.1.2", nullptr, E::badIp},
        NormalizeCase{K::ipCidr, "example.com/8", nullptr, E::badIp},
        NormalizeCase{K::ipCidr, "", nullptr, E::empty},
        NormalizeCase{K::port, "443, 80，1000-1001、1002", "80/443/1000-1002"},
        NormalizeCase{K::port, "８０８０ ～ ８０７０", "8070-8080"},
        NormalizeCase{K::port, "22 / 21", "21-22"}, NormalizeCase{K::port, "22 / 20", "20/22"},
        NormalizeCase{K::port, "1-100 100-65535", nullptr, E::badPort},
        NormalizeCase{K::port, "1-65535", nullptr, E::badPort},
        NormalizeCase{K::port, "0", nullptr, E::badPort},
        NormalizeCase{K::port, "70000", nullptr, E::badPort},
        NormalizeCase{K::port, "80x", nullptr, E::badPort},
        NormalizeCase{K::port, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", nullptr, E::tooLong},
        NormalizeCase{K::port, " ,, ", nullptr, E::empty},
        // A program's name is kept as typed: no extension is added here.
        NormalizeCase{K::process, " Telegram ", "Telegram"},
        NormalizeCase{K::process, "App (x86).EXE", "App (x86).EXE"},
        NormalizeCase{K::process, "App (x86", nullptr, E::badProcess},
        NormalizeCase{K::process, "a)b(", nullptr, E::badProcess},
        NormalizeCase{K::process, "C:\\x.exe", nullptr, E::badProcess},
        NormalizeCase{K::process, "a\tb", nullptr, E::badProcess},
        NormalizeCase{K::process, kLongestProcess, kLongestProcess},
        NormalizeCase{K::process, kTooLongProcess, nullptr, E::tooLong}));

// The paste has 20,000 characters of prefixes before the name. The length limit for domains must
// therefore apply to what is left after stripping, not to the typed text.
TEST(CustomRulesTest, ALongPasteOfWildcardPrefixesComesDownToTheDomain) {
  const QString pasted = QStringLiteral("*.+.").repeated(5000) + QStringLiteral("...a.example");
  const auto result = CustomRules::normalize(K::domain, pasted);
  ASSERT_TRUE(result.value);
  EXPECT_EQ(*result.value, "a.example");
}

// Values are normalised before they are compared, and the first of two equal rules wins together
// with its action. So "*.Example.com" with direct beats the later "example.com" with proxy.
TEST(CustomRulesTest, SanitizeNormalisesDropsDuplicatesAndCaps) {
  const QList<CustomRule> rules = {
      {K::domain, "*.Example.com", RuleAction::direct},
      {K::domain, "example.com", RuleAction::proxy},  // duplicate after normalising
      {K::process, "Telegram", RuleAction::proxy},
      {K::process, "TELEGRAM", RuleAction::reject},  // duplicate regardless of case
      {K::port, "0", RuleAction::proxy},             // invalid
  };
  // Program names are compared without regard to case, but the survivor keeps its own spelling:
  // "Telegram", not a lower-case form.
  EXPECT_EQ(CustomRules::sanitize(rules),
            (QList<CustomRule>{{K::domain, "example.com", RuleAction::direct},
                               {K::process, "Telegram", RuleAction::proxy}}));

  // The 350 ports are all different and valid, so the cap alone can shorten this list. It keeps
  // the first 300, which is why the last value is "300".
  QList<CustomRule> many;
  for (int i = 1; i <= 350; ++i) many.append({K::port, QString::number(i), RuleAction::proxy});
  const auto kept = CustomRules::sanitize(many);
  ASSERT_EQ(kept.size(), 300);
  EXPECT_EQ(kept.last().value, "300");
}

// Kinds rank as full domain, domain, keyword, address range, port, program. Where rules are tried
// from the top, a.com ahead of long.a.com would leave the narrower rule unreachable.
TEST(CustomRulesTest, OrderedRanksKindsThenSpecificity) {
  const QList<CustomRule> rules = {
      {K::process, "b.exe", RuleAction::proxy},      {K::port, "1-10", RuleAction::proxy},
      {K::port, "80/443", RuleAction::proxy},        {K::ipCidr, "10.0.0.0/8", RuleAction::proxy},
      {K::ipCidr, "10.1.0.0/16", RuleAction::proxy}, {K::keyword, "ab", RuleAction::proxy},
      {K::domain, "a.com", RuleAction::proxy},       {K::domain, "long.a.com", RuleAction::proxy},
      {K::domainFull, "x.a.com", RuleAction::proxy}, {K::process, "a.exe", RuleAction::proxy},
  };
  QStringList order;
  for (const auto& r : CustomRules::ordered(rules)) order.append(r.value);
  // Within a kind the narrower rule leads: /16 before /8, and 80/443 with two ports before 1-10
  // with ten. Programs have no such measure, so b.exe stays ahead of a.exe as in the input.
  EXPECT_EQ(order, (QStringList{"x.a.com", "long.a.com", "a.com", "ab", "10.1.0.0/16", "10.0.0.0/8",
                                "80/443", "1-10", "b.exe", "a.exe"}));
}

TEST(CustomRulesTest, RuleLines) {
  // The condition "not a local destination", shared by the keyword, port and program lines.
  // KernelConfig::buildMulti puts custom lines ahead of its LAN lines, so without this a rule for
  // port 22 would also catch SSH to a machine at home. The no-resolve flag keeps an address test
  // from causing a DNS lookup for a host name.
  const QString lan = QStringLiteral(
      "(NOT,((OR,((IP-CIDR,10.0.0.0/8,no-resolve),(IP-CIDR,172.16.0.0/12,no-resolve),"
      "(IP-CIDR,192.168.0.0/16,no-resolve),(IP-CIDR,127.0.0.0/8,no-resolve),"
      "(IP-CIDR,169.254.0.0/16,no-resolve),(IP-CIDR,100.64.0.0/10,no-resolve),"
      "(IP-CIDR,224.0.0.0/4,no-resolve),(IP-CIDR,255.255.255.255/32,no-resolve),"
      "(IP-CIDR,0.0.0.0/32,no-resolve),(IP-CIDR6,::1/128,no-resolve),"
      "(IP-CIDR6,fc00::/7,no-resolve),(IP-CIDR6,fe80::/10,no-resolve),"
      "(IP-CIDR6,ff00::/8,no-resolve),(IP-CIDR6,::/128,no-resolve),"
      "(DOMAIN-SUFFIX,local),(DOMAIN-SUFFIX,lan),(DOMAIN-SUFFIX,home.arpa)))))");
  // Listed out of rank on purpose: ruleLines has to do the ordering itself, as the expected lines
  // show.
  const QList<CustomRule> rules = {
      {K::domain, "a.com", RuleAction::proxy},
      {K::domainFull, "b.a.com", RuleAction::direct},
      {K::ipCidr, "2001:db8::/32", RuleAction::reject},
      {K::ipCidr, "1.2.3.0/24", RuleAction::direct},
      {K::keyword, "ads", RuleAction::reject},
      {K::port, "22", RuleAction::direct},
      {K::process, "firefox", RuleAction::proxy},
  };
  // Both address families rank by prefix length alone, so the IPv6 /32 precedes the IPv4 /24. The
  // keyword line also excludes hosts made up of digits and dots or containing a colon, so a
  // keyword matches names and not literal addresses. The lower-case "proxy" is the name of the
  // selector group that KernelConfig builds; the two must stay the same.
  EXPECT_EQ(
      CustomRules::ruleLines(rules),
      (QStringList{
          "DOMAIN,b.a.com,DIRECT",
          "DOMAIN-SUFFIX,a.com,proxy",
          "AND,((DOMAIN-KEYWORD,ads),(NOT,((OR,((DOMAIN-REGEX,^[0-9.]+$),(DOMAIN-REGEX,:)))))," +
              lan + "),REJECT",
          "IP-CIDR6,2001:db8::/32,REJECT,no-resolve",
          "IP-CIDR,1.2.3.0/24,DIRECT,no-resolve",
          "AND,((DST-PORT,22)," + lan + "),DIRECT",
          "AND,((PROCESS-NAME,firefox)," + lan + "),proxy",
      }));
}

// Only direct rules that match by name yield DNS rules. An address rule has no name to look up,
// and nas.lan and router.home.arpa end in local suffixes. "localhost.x" stays, since merely
// starting like a local name does not count.
TEST(CustomRulesTest, DirectDnsRulesSkipLocalNamesAndOtherActions) {
  const QList<CustomRule> rules = {
      {K::domain, "a.com", RuleAction::direct},
      {K::domain, "nas.lan", RuleAction::direct},
      {K::domain, "localhost.x", RuleAction::direct},
      {K::domainFull, "www.b.com", RuleAction::direct},
      {K::domainFull, "router.home.arpa", RuleAction::direct},
      {K::keyword, "bank", RuleAction::direct},
      {K::domain, "p.com", RuleAction::proxy},
      {K::keyword, "ads", RuleAction::reject},
      {K::ipCidr, "1.1.1.1/32", RuleAction::direct},
      {K::domain, "longer.a.com", RuleAction::direct},
  };
  // Gathered into one array so that a single dump checks the grouping and the order too: one
  // object per kind, with longer suffixes first. The "cn" server is the tag declared in the DNS
  // block of KernelConfig.
  ordered_json all = ordered_json::array();
  for (const auto& r : CustomRules::directDnsRules(rules)) all.push_back(r);
  EXPECT_EQ(all.dump(), R"([{"domain_full":["www.b.com"],"server":"cn"},)"
                        R"({"domain_suffix":["longer.a.com","localhost.x","a.com"],"server":"cn"},)"
                        R"({"domain_keyword":["bank"],"server":"cn"}])");
  // With no direct rule the result is an empty list, not objects holding empty arrays.
  EXPECT_TRUE(CustomRules::directDnsRules({{K::domain, "a.com", RuleAction::proxy}}).isEmpty());
}

// Rules are cleaned and ranked before they are joined, so " 80 " and "*.A.com" in reverse order
// give the same text as the tidy list.
TEST(CustomRulesTest, FingerprintIgnoresOrderAndUncleanedForms) {
  const QList<CustomRule> a = {{K::domain, "a.com", RuleAction::direct},
                               {K::port, "80", RuleAction::proxy}};
  const QList<CustomRule> b = {{K::port, " 80 ", RuleAction::proxy},
                               {K::domain, "*.A.com", RuleAction::direct}};
  EXPECT_EQ(CustomRules::fingerprint(a), CustomRules::fingerprint(b));
  // One "kind|value|action" line per rule, with a line break between rules and none at the end.
  EXPECT_EQ(CustomRules::fingerprint(a), "domain|a.com|direct\nport|80|proxy");
  // The action is part of the fingerprint, so switching a rule from direct to proxy counts as a
  // change.
  EXPECT_NE(CustomRules::fingerprint(a),
            CustomRules::fingerprint(
                {{K::domain, "a.com", RuleAction::proxy}, {K::port, "80", RuleAction::proxy}}));
  EXPECT_EQ(CustomRules::fingerprint({}), "");
}

// Entries with a kind or action that decode does not know are handed back separately, so that
// saving does not erase them.
TEST(CustomRulesTest, StoredFormKeepsUnknownEntriesAcrossSaves) {
  const QString stored =
      QStringLiteral(R"([{"k":"domain","v":"a.com","a":"direct"},)"
                     R"({"k":"geoip","v":"JP","a":"proxy"},)"       // kind from a newer version
                     R"({"k":"domain","v":"b.com","a":"bounce"},)"  // action from a newer version
                     R"({"k":"domain","v":"","a":"proxy"},)"        // known but invalid: lost
                     R"({"k":"geoip","v":1,"a":"proxy"},)"          // not an entry at all: lost
                     R"("junk",{"k":"port","v":"443","a":"reject","x":true}])");
  const auto rules = CustomRules::decode(stored);
  // Extra members such as "x" do not stop an entry from being read, but they are not carried into
  // the rule.
  EXPECT_EQ(rules, (QList<CustomRule>{{K::domain, "a.com", RuleAction::direct},
                                      {K::port, "443", RuleAction::reject}}));
  const auto unknown = CustomRules::unknownEntries(stored);
  // The geoip entry and the "bounce" one. A known kind is not enough: an unknown action also makes
  // the entry unknown.
  ASSERT_EQ(unknown.size(), 2);

  // A save as the store does it: new rules plus what was unknown before.
  const QList<CustomRule> edited = {{K::keyword, "ads", RuleAction::reject}};
  // Unknown entries go after the new rules whatever their earlier position, which is why the
  // second save below can reproduce the text exactly.
  const QString saved = CustomRules::encode(edited, unknown);
  EXPECT_EQ(saved, QStringLiteral(R"([{"k":"keyword","v":"ads","a":"reject"},)"
                                  R"({"k":"geoip","v":"JP","a":"proxy"},)"
                                  R"({"k":"domain","v":"b.com","a":"bounce"}])"));
  // ...and a second save carries them again, unchanged.
  EXPECT_EQ(CustomRules::encode(CustomRules::decode(saved), CustomRules::unknownEntries(saved)),
            saved);
}

// A stored program rule is read back and saved again as it was written, with
// or without an extension.
TEST(CustomRulesTest, StoredProgramRulesStayAsTheyAre) {
  const QString stored = QStringLiteral(R"([{"k":"process","v":"firefox","a":"proxy"},)"
                                        R"({"k":"process","v":"Steam.exe","a":"direct"}])");
  EXPECT_EQ(CustomRules::decode(stored),
            (QList<CustomRule>{{K::process, "firefox", RuleAction::proxy},
                               {K::process, "Steam.exe", RuleAction::direct}}));
  // Encoding writes compact JSON with the members in the order k, v, a, so a clean stored text
  // survives the round trip character for character.
  EXPECT_EQ(CustomRules::encode(CustomRules::decode(stored), {}), stored);
}

TEST(CustomRulesTest, UnreadableStoredTextGivesEmptyLists) {
  // Covers broken JSON, valid JSON that is not an array, and an array whose elements are not
  // objects. Both readers must return an empty list without throwing.
  for (const char* text : {"", "{", R"({"k":"domain"})", "null", "[1,2]"}) {
    EXPECT_TRUE(CustomRules::decode(QString::fromUtf8(text)).isEmpty()) << text;
    EXPECT_TRUE(CustomRules::unknownEntries(QString::fromUtf8(text)).isEmpty()) << text;
  }
}

// A check for the editor on top of the kind: a domain or keyword ending in .exe, in any case, is
// probably a program entered under the wrong kind.
TEST(CustomRulesTest, EditorChecks) {
  EXPECT_EQ(CustomRules::editorCheck(K::domain, "steam.exe"), E::looksLikeProcess);
  EXPECT_EQ(CustomRules::editorCheck(K::keyword, "game.EXE"), E::looksLikeProcess);
  EXPECT_EQ(CustomRules::editorCheck(K::process, "steam.exe"), std::nullopt);
  EXPECT_EQ(CustomRules::editorCheck(K::domain, "steam.com"), std::nullopt);

  const QList<CustomRule> rules = {{K::process, "Steam.exe", RuleAction::proxy},
                                   {K::domain, "a.com", RuleAction::proxy}};
  // Programs match without regard to case, as in sanitize.
  EXPECT_TRUE(CustomRules::isDuplicate(rules, K::process, "steam.EXE"));
  EXPECT_TRUE(CustomRules::isDuplicate(rules, K::domain, "a.com"));
  EXPECT_FALSE(CustomRules::isDuplicate(rules, K::domainFull, "a.com"));
  // Domains are compared exactly, so a caller has to pass the normalised value; typed text such as
  // "A.com" would miss the existing rule.
  EXPECT_FALSE(CustomRules::isDuplicate(rules, K::domain, "A.com"));
}

TEST(CustomRulesTest, TextForm) {
  EXPECT_EQ(CustomRule({K::ipCidr, "1.2.3.0/24", RuleAction::reject}).toString(),
            QStringLiteral("ipCidr:1.2.3.0/24→reject"));
}

TEST(CustomRulesTest, EditorMessagesFollowTheCurrentLanguage) {
  // Pairs each outcome with its catalogue key. The nullopt row stands for the duplicate message,
  // which has no RuleInputError of its own.
  const std::vector<std::pair<std::optional<E>, const char*>> table = {
      {E::empty, "rulesErrEmpty"},
      {E::tooLong, "rulesErrTooLong"},
      {E::notAscii, "rulesErrNotAscii"},
      {E::looksLikeIp, "rulesErrLooksLikeIp"},
      {E::badDomain, "rulesErrBadDomain"},
      {E::badKeyword, "rulesErrBadKeyword"},
      {E::badIp, "rulesErrBadIp"},
      {E::badPrefix, "rulesErrBadPrefix"},
      {E::badPort, "rulesErrBadPort"},
      {E::badProcess, "rulesErrBadProcess"},
      {E::wildcardInFull, "rulesErrWildcardInFull"},
      {E::looksLikeProcess, "rulesErrLooksLikeProcess"},
      {std::nullopt, "rulesErrDuplicate"},  // the duplicate check
  };
  // Fetches the text on every call, after the language has been set; a text kept from the first
  // pass would still be Chinese in the second.
  const auto shown = [](std::optional<E> error) {
    return error ? ruleInputErrorText(*error) : ruleDuplicateText();
  };
  for (const auto language : {CatalogueLanguage::zh, CatalogueLanguage::en}) {
    // A null pointer selects the Chinese texts, so only English needs a lookup.
    setL(language == CatalogueLanguage::en ? &lookupAppLoc(AppLocale("en")) : nullptr);
    for (const auto& [error, key] : table) {
      const auto index = catalogue_index::messageIndex(QString::fromLatin1(key));
      ASSERT_TRUE(index) << key;
      EXPECT_EQ(shown(error), catalogue_index::render(language, *index, {})) << key;
    }
  }
  // The current language outlives this test, so it is put back to the default. The check below
  // confirms that the default is Chinese.
  setL(nullptr);
  EXPECT_EQ(ruleDuplicateText(), QStringLiteral("已经有一条一样的规则了。"));
}

using CustomRulesStoreTest = StoreFixture;

// The caller passes save just its own rules, so save itself has to carry over the unknown entries
// already in the preferences.
TEST_F(CustomRulesStoreTest, SavingRulesKeepsStoredEntriesOfUnknownKinds) {
  using Json = nlohmann::ordered_json;
  const Json unknown = {{"k", "geosite"}, {"v", "cn"}, {"a", "direct"}};
  // The rules are stored as JSON text inside a JSON string, hence the dump. This must be written
  // before save runs, or there would be nothing to preserve.
  writePrefs(Json{{prefs_keys::kCustomRules, Json::array({unknown}).dump()}});
  const QList<CustomRule> rules = {{RuleKind::domain, "example.com", RuleAction::direct}};
  run(CustomRules::save(rules));
  EXPECT_EQ(run(CustomRules::load()), rules);
  // Looks into the file itself, because load returns known rules only and could not show whether
  // the geosite entry survived.
  EXPECT_EQ(CustomRules::unknownEntries(
                QString::fromStdString(fileJson()[prefs_keys::kCustomRules].get<std::string>())),
            QList<Json>{unknown});
}

}  // namespace
}  // namespace tarnwick::app

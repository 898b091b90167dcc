/*
 * Pins down the plan description reader by comparing what it returns with hand-written
 * expectations, block by block. Most markup cases go through one path: a string is parsed, the
 * blocks are flattened to a short text form, and that text is compared with the flattened
 * expectation or a literal. Fixed tables cover known shapes, while seeded random strings check
 * properties that must hold for arbitrary input, such as a limited reading being the start of the
 * whole one. The tests share no mutable state and can run in any order.
 */
#include "app/screens/plans/plan_description.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

// Builds the commonest expectation, a line with a single run that is not bold. Lines with bold
// parts have to be spelled out as a PlanLine with several runs.
PlanLine plain(const QString& text, PlanIcon icon = PlanIcon::none, bool red = false) {
  return PlanLine{{PlanRun{text, false}}, icon, red};
}

// Flattens blocks to text so that a failed comparison prints something readable. The icon is
// written as its enum number, so a red line "Hot" without an icon becomes "[line0 red:Hot;]" and a
// bolt line starts with "[line3:". Reordering PlanIcon changes these numbers, which matters where
// expectations are literals with "line0" in them.
std::string show(const QList<PlanBlock>& blocks) {
  std::string out;
  for (const PlanBlock& b : blocks) {
    if (std::holds_alternative<PlanRule>(b)) {
      out += "[rule]";
    } else if (const auto* h = std::get_if<PlanHeader>(&b)) {
      out += "[header " + h->title.toStdString() + "|" + h->badge.toStdString() + "|" + h->price.toStdString() +
             "|" + h->note.toStdString() + "]";
    } else {
      // The two other alternatives were handled above, so this get cannot throw. A new type in
      // PlanBlock needs its own branch before this one.
      const auto& l = std::get<PlanLine>(b);
      out += "[line" + std::to_string(static_cast<int>(l.icon)) + (l.red ? " red" : "") + ":";
      // Each run ends in ";" and bold ones are wrapped in "*", so the split into runs is compared
      // as well as the joined text: "Up to " followed by bold "200 GB" gives "Up to ;*200 GB*;".
      for (const PlanRun& r : l.spans) out += (r.bold ? "*" : "") + r.text.toStdString() + (r.bold ? "*" : "") + ";";
      out += "]";
    }
  }
  return out;
}

TEST(PlanDescription, AwkwardDescriptions) {
  const struct {
    const char* name;
    QString in;
    // Dividers are expected only between other blocks: "<hr><p>One</p><hr/><hr>" yields the one
    // line and no rule. An svg inside a paragraph vanishes with its content, yet inside the header
    // box its text becomes the badge.
    QList<PlanBlock> out;
  } cases[] = {
      {"blank", QStringLiteral("   "), {}},
      {"plain text", QStringLiteral("Unlimited speed"), {plain(QStringLiteral("Unlimited speed"))}},
      {"dividers around one paragraph", QStringLiteral("<hr><p>One</p><hr/><hr>"), {plain(QStringLiteral("One"))}},
      {"styled empty div between paragraphs",
       QStringLiteral("<p>A</p><div style=\"background-color:#eee\"></div><p>B</p>"),
       {plain(QStringLiteral("A")), PlanRule{}, plain(QStringLiteral("B"))}},
      {"the same div with text is a red line",
       QStringLiteral("<div style=\"background-color: #D00000\">Hot</div>"),
       {plain(QStringLiteral("Hot"), PlanIcon::none, true)}},
      {"grey line class", QStringLiteral("<p>A</p><div class='grey-line'> </div><p>B</p>"),
       {plain(QStringLiteral("A")), PlanRule{}, plain(QStringLiteral("B"))}},
      {"bolt icon", QStringLiteral("<ul><li><i class=\"fa fa-bolt\"></i> Fast</li></ul>"),
       {plain(QStringLiteral("Fast"), PlanIcon::bolt)}},
      {"times icon", QStringLiteral("<li><i class='fa fa-times'></i>No</li>"), {plain(QStringLiteral("No"), PlanIcon::cancel)}},
      {"clock icon", QStringLiteral("<li><span class=\"fa-clock\"></span>30 days</li>"),
       {plain(QStringLiteral("30 days"), PlanIcon::history)}},
      {"class that is no icon", QStringLiteral("<li><i class=\"big\"></i>Word</li>"), {plain(QStringLiteral("Word"))}},
      {"bold run", QStringLiteral("<p>Up to <b>200 GB</b> monthly</p>"),
       {PlanLine{{PlanRun{QStringLiteral("Up to "), false}, PlanRun{QStringLiteral("200 GB"), true},
                  PlanRun{QStringLiteral(" monthly"), false}},
                 PlanIcon::none, false}}},
      {"unclosed paragraph runs to the end", QStringLiteral("<p>First<br>still first"),
       {plain(QStringLiteral("First\nstill first"))}},
      {"stray closers", QStringLiteral("</p></div>Loose</b> text<p>x</p>"),
       {plain(QStringLiteral("Loose text")), plain(QStringLiteral("x"))}},
      {"nesting", QStringLiteral("<div><div><p>Deep</p></div><p>Next</p></div>"),
       {plain(QStringLiteral("Deep")), plain(QStringLiteral("Next"))}},
      {"noise", QStringLiteral("<!DOCTYPE html><html><head><title>T</title><style>p{}</style></head>"
                               "<body><!-- c --><script>alert(1)</script><p>Body</p></body></html>"),
       {plain(QStringLiteral("Body"))}},
      {"svg dropped", QStringLiteral("<p><svg><path d='x'/>junk</svg>Text</p>"), {plain(QStringLiteral("Text"))}},
      {"double escaped entities", QStringLiteral("<p>&amp;lt;b&amp;gt; &amp;nbsp; &yen;9&middot;9</p>"),
       {plain(QStringLiteral("<b> &nbsp; \uFFE59\u00B79"))}},
      {"markup shown as text, never as markup", QStringLiteral("<p>&lt;script&gt;x&lt;/script&gt;</p>"),
       {plain(QStringLiteral("<script>x</script>"))}},
      {"header box keeps its place",
       QStringLiteral("<p>Before</p><div class=\"Subscription-Container\"><span class=\"subscription-text\">Pro"
                      "</span><svg><text>HOT</text></svg><span class=\"price-text\">&yen;30</span>"
                      "<div class=\"recommend-text\">per month</div></div><p>After</p>"),
       {plain(QStringLiteral("Before")),
        PlanHeader{QStringLiteral("Pro"), QStringLiteral("HOT"), QStringLiteral("\uFFE530"),
                   QStringLiteral("per month")},
        plain(QStringLiteral("After"))}},
  };
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the name tells
    // which one failed.
    EXPECT_EQ(show(parsePlanHtml(c.in)), show(c.out)) << c.name;
  }
}

TEST(PlanDescription, RedColoursAndIconGroups) {
  const struct {
    // The whole attribute text is passed, not a bare colour, and a background colour counts too.
    // For six-digit hex the cases fix the borders: red 208 with green 0 is red, 208 with green 110
    // is not, and neither is 144 with green 0. Three-digit hex and rgb() are expected not to
    // count.
    const char* attrs;
    bool red;
  } colours[] = {{"style=\"color:red\"", true},         {"style='color : Crimson'", true},
                 {"style=\"color:#D00000\"", true},     {"style=\"color:#d06e00\"", false},
                 {"style=\"color:#900000\"", false},    {"style=\"color:#f00\"", false},
                 {"style=\"color:rgb(255,0,0)\"", false}, {"style=\"background-color:#ff0000\"", true},
                 {"class=\"x\"", false}};
  for (const auto& c : colours) EXPECT_EQ(isRedish(QString::fromLatin1(c.attrs)), c.red) << c.attrs;

  const struct {
    // Some classes match more than one group, so the order of the checks matters: "fa-coin-clock"
    // holds both a payment word and the clock that gives history elsewhere, and payments must win.
    const char* cls;
    PlanIcon icon;
  } icons[] = {{"fa fa-yen-sign", PlanIcon::payments}, {"fa-globe", PlanIcon::globe},
               {"si-rocket", PlanIcon::bolt},          {"fa-users", PlanIcon::devices},
               {"fa-times-circle", PlanIcon::cancel},  {"fa-calendar", PlanIcon::history},
               {"fa-tachometer", PlanIcon::speed},     {"fa-film", PlanIcon::tv},
               {"fa-lock", PlanIcon::shield},          {"fa-ban", PlanIcon::cancel},
               {"fa-star", PlanIcon::check},           {"fa-coin-clock", PlanIcon::payments}};
  for (const auto& c : icons) EXPECT_EQ(iconFor(QString::fromLatin1(c.cls)), c.icon) << c.cls;
  // "fas" is accepted here with a blank and another class after it, but not on its own two lines
  // below. The "ICON" case shows that letter case is ignored.
  EXPECT_TRUE(looksLikeIcon(QStringLiteral("fas x")));
  EXPECT_TRUE(looksLikeIcon(QStringLiteral("my-ICON")));
  EXPECT_FALSE(looksLikeIcon(QStringLiteral("fas")));
}

TEST(PlanDescription, JsonFeatureLists) {
  // Covers two rules at once: the string "true" is not the boolean, so B is unsupported, and the
  // number 3 is skipped without spoiling the list.
  const auto rows = buildJson(QStringLiteral(R"([{"feature":"A","support":true},{"feature":"B","support":"true"},3])"));
  // Must be an ASSERT, because the next line dereferences the optional, which is undefined when it
  // is empty.
  ASSERT_TRUE(rows);
  // The parentheses keep the commas inside the braces from being read as extra macro arguments.
  EXPECT_EQ(*rows, (QList<PlanFeature>{{QStringLiteral("A"), true}, {QStringLiteral("B"), false}}));
  EXPECT_FALSE(buildJson(QStringLiteral(R"([{"name":"A"}])")));
  EXPECT_FALSE(buildJson(QStringLiteral("[not json")));
  EXPECT_FALSE(buildJson(QStringLiteral("{}")));
  // An empty array is no feature list either: the result is none, not a list with no rows.
  EXPECT_FALSE(buildJson(QStringLiteral("[]")));
  // With a limit: the first rows, and one more when any follow.
  const QString four = QStringLiteral(R"([{"feature":"A"},3,{"feature":"B"},{"feature":"C"},{"feature":"D"}])");
  // The limit counts rows made, not array elements. With a limit of 1, A is the row, 3 is passed
  // over, and B is the one extra that tells the caller more follow. A missing "support" reads as
  // false.
  EXPECT_EQ(buildJson(four, 1), (QList<PlanFeature>{{QStringLiteral("A"), false}, {QStringLiteral("B"), false}}));
  // Three rows and the one extra make 4, which is also all the objects there are.
  EXPECT_EQ(buildJson(four, 3)->size(), 4);
  // Without "feature" the markup reader shows the text as it is.
  EXPECT_EQ(show(parsePlanHtml(QStringLiteral(R"([{"name":"A"}])"))), show({plain(QStringLiteral(R"([{"name":"A"}])"))}));
}

TEST(PlanDescription, PlainTextCollapsesBlanksAndLineBreaks) {
  // Runs of blanks shrink to one space, the tag becomes a line break, and the blanks and raw
  // newlines around that break disappear, as do those at both ends.
  EXPECT_EQ(plainText(QStringLiteral("  a \t\t b <br> \n\n  c  ")), QStringLiteral("a b\nc"));
  // A "<" followed by a blank opens no tag. Otherwise everything from it to the later ">" would be
  // lost.
  EXPECT_EQ(plainText(QStringLiteral("1 < 2 and 3 > 2")), QStringLiteral("1 < 2 and 3 > 2"));
}

// Hostile shapes stay readable. Each is read in about linear time: a
// quadratic step would keep this test busy for minutes on these inputs.
TEST(PlanDescription, PathologicalNestingAndGeneratedDescriptionsStayBounded) {
  // The string is 5000 * 5 + 4 + 5000 * 6 = 55004 characters, below the cap of 65536, so the
  // reader gets all of it, closers included.
  const QString deep = QStringLiteral("<div>").repeated(5000) + QStringLiteral("core") +
                       QStringLiteral("</div>").repeated(5000);
  const QList<PlanBlock> blocks = parsePlanHtml(cappedDescription(deep));
  // Stops here on a wrong count, since the next line indexes the first block.
  ASSERT_EQ(blocks.size(), 1);
  EXPECT_EQ(std::get<PlanLine>(blocks[0]).spans.value(0).text, QStringLiteral("core"));

  const QString opens = QStringLiteral("<p>x").repeated(12000);
  EXPECT_FALSE(parsePlanHtml(cappedDescription(opens)).isEmpty());
  // 23 characters repeated 3000 times make 69000, so the cap cuts this one. Nothing is asserted
  // about the result; the reading only has to finish.
  const QString lt = QStringLiteral("<style <p <!-- <svg < a").repeated(3000);
  parsePlanHtml(cappedDescription(lt));

  // A few thousand generated descriptions from the pieces the reader knows.
  const QStringList pieces = {
      QStringLiteral("<p>"), QStringLiteral("</p>"), QStringLiteral("<div style=\"color:#d00000\">"),
      QStringLiteral("</div>"), QStringLiteral("<li><i class=\"fa fa-bolt\"></i>"), QStringLiteral("<b>"),
      QStringLiteral("</b>"), QStringLiteral("<hr>"), QStringLiteral("&amp;"), QStringLiteral("text "),
      QStringLiteral("<svg>"), QStringLiteral("</svg>"), QStringLiteral("<!--"), QStringLiteral("-->"),
      QStringLiteral("<div class=\"subscription-container\">"), QStringLiteral("<span class=\"price-text\">"),
      QStringLiteral("</span>"), QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("<br>")};
  // A fixed seed gives the same strings on each run, so a failure can be repeated. Adding or
  // reordering pieces changes what is generated.
  QRandomGenerator random(20261215);
  for (int i = 0; i < 3000; ++i) {
    QString d;
    // The upper bound is exclusive, so a description has 1 to 59 pieces.
    const int n = random.bounded(1, 60);
    for (int j = 0; j < n; ++j) d += pieces[random.bounded(pieces.size())];
    for (const PlanBlock& b : parsePlanHtml(cappedDescription(d))) {
      // Whatever was read, no line shows a tag the reader recognised.
      if (const auto* l = std::get_if<PlanLine>(&b)) {
        // This holds because no piece contains an escaped "<": text such as "&lt;p&gt;" is rightly
        // shown as "<p>", and adding such a piece would make the check fail for a correct reading.
        for (const PlanRun& r : l->spans) EXPECT_FALSE(r.text.contains(QLatin1String("<p>"))) << d.toStdString();
      }
    }
  }
}

TEST(PlanDescription, PastTheNestingCapEachBlockIsStillItsOwnLine) {
  QString items, expected;
  // Twenty unclosed items go past the cap of 16, so the later ones exercise reading beyond it.
  for (int i = 0; i < 20; ++i) {
    items += QStringLiteral("<li>item%1").arg(i);
    expected += QStringLiteral("[line0:item%1;]").arg(i);
  }
  EXPECT_EQ(show(parsePlanHtml(items)), expected.toStdString());
  // Closed blocks past the cap, and the text after them, too.
  const QString divs = QStringLiteral("<div>").repeated(kMaxNesting + 1) + "<p>a</p><p>b <b>c</b></p>d<hr>e";
  // Past the cap the bold is dropped, giving one run "b c" instead of "b ;*c*;". The hr still
  // separates d from e but leaves no rule of its own.
  EXPECT_EQ(show(parsePlanHtml(divs)), "[line0:a;][line0:b c;][line0:d;][line0:e;]");
}

// Read with a limit, a description gives the first blocks of the whole
// reading and one more exactly when more follow, wherever dividers, loose
// text and the header box fall.
TEST(PlanDescription, AReadingWithALimitIsTheStartOfTheWholeOne) {
  // The mix puts dividers next to loose text, unclosed items and the header box, where it is
  // hardest to know early whether another block will follow.
  const QStringList pieces = {
      QStringLiteral("<p>x</p>"), QStringLiteral("<li>y"), QStringLiteral("<hr>"), QStringLiteral("loose "),
      QStringLiteral("<div style=\"background:#eee\"></div>"), QStringLiteral("<div>"), QStringLiteral("</div>"),
      QStringLiteral("<div class=\"subscription-container\"><span class=\"price-text\">9</span></div>"),
      QStringLiteral("<p><b>b</b></p>")};
  QRandomGenerator random(20261217);
  for (int i = 0; i < 2000; ++i) {
    QString d;
    const int n = random.bounded(1, 30);
    for (int j = 0; j < n; ++j) d += pieces[random.bounded(pieces.size())];
    const QList<PlanBlock> whole = parsePlanHtml(d);
    for (const qsizetype most : {0, 1, 2, 3, 5, 8}) {
      // A limit of 2 on a reading of five blocks must give three. The qMin is needed because
      // first() may not be asked for more than the list holds, as with a limit of 8 here. A limit
      // of 0 still gives one block when anything is readable.
      EXPECT_EQ(show(parsePlanHtml(d, most)), show(whole.first(qMin(most + 1, whole.size()))))
          << d.toStdString() << " most " << most;
    }
  }
}

// Each stretch runs from an opening to the first close after the opening's
// end; an opening without a close ends the cutting. A lone surrogate is
// text like any other: it neither stops the cutting nor is cut.
TEST(PlanDescription, CutPairsCutsFromEachOpeningToTheFirstCloseAfterIt) {
  using Slash = CutMark::Slash;
  using After = CutMark::After;
  const CutMark comment{QLatin1String("<!--")}, commentEnd{QLatin1String("-->")}, gt{QLatin1String(">")};
  // The mark itself covers only "<style"; any attributes lie between the marks and go with the cut
  // stretch.
  const CutMark style{{}, {QLatin1String("style")}, Slash::never, After::wordEnd};
  const CutMark styleEnd{{}, {QLatin1String("style")}, Slash::always, After::blanksGt};
  // Paired with ">" as the close, this removes just the tag and keeps what stands between the
  // tags: "<HTML lang=x>a</body>b" becomes "ab".
  const CutMark frame{{}, {QLatin1String("html"), QLatin1String("body")}, Slash::optional, After::wordEnd};
  const CutMark doctype{{}, {QLatin1String("!doctype")}, Slash::never, After::anything};
  // The two halves of one surrogate pair. Together they form a character; each alone is a lone
  // surrogate.
  const QChar high(0xD83D), low(0xDE00);
  const struct {
    const char* what;
    // In "<!-->x-->y" the search for a close starts after the four characters of "<!--", so the
    // dashes of the opening cannot serve twice. The first close is the one after x, and only "y"
    // is left.
    QString in, out;
    // Null stands for the comment marks, which the loop below fills in, so only the tag cases name
    // theirs.
    const CutMark* open = nullptr;
    const CutMark* close = nullptr;
  } cases[] = {
      {"empty", QString(), QString()},
      {"nothing to cut", QStringLiteral("plain <b>text</b>"), QStringLiteral("plain <b>text</b>")},
      {"several pairs, one empty", QStringLiteral("a<!--1-->b<!--2-->c<!---->d"), QStringLiteral("abcd")},
      {"the close is looked for after the opening", QStringLiteral("<!-->x-->y"), QStringLiteral("y")},
      {"an opening without a close", QStringLiteral("a<!--b-->c<!--d"), QStringLiteral("ac<!--d")},
      {"a close before any opening", QStringLiteral("a-->b<!--c-->d"), QStringLiteral("a-->bd")},
      {"openings do not nest", QStringLiteral("<!-- a <!-- b --> c -->"), QStringLiteral(" c -->")},
      {"any letter case, across lines, a word's end",
       QStringLiteral("x<STYLE type=css>\np{}\n</style >y<styles>z</style>"), QStringLiteral("xy<styles>z</style>"),
       &style, &styleEnd},
      {"a digit or \"_\" runs the word on; a close wants only blanks before \">\"",
       QStringLiteral("<style1>a</style><style_>b</style><style>c</style x>d</Style\t\n>e"),
       QStringLiteral("<style1>a</style><style_>b</style>e"), &style, &styleEnd},
      {"a close is no opening, nor a lone \"<\"", QStringLiteral("</style>a<<style>b</style>c"),
       QStringLiteral("</style>a<c"), &style, &styleEnd},
      {"a slash or none, any of the names", QStringLiteral("<HTML lang=x>a</body>b<bodyx>c<head>d"),
       QStringLiteral("ab<bodyx>c<head>d"), &frame, &gt},
      {"no word's end asked for", QStringLiteral("a<!DocTypeHTML>b<!doc>c"), QStringLiteral("ab<!doc>c"), &doctype,
       &gt},
      {"a surrogate pair", QString(high) + low + QStringLiteral("<!--x-->") + high + low,
       QString(high) + low + high + low},
      {"a lone surrogate before the pair", QString(high) + QStringLiteral("a<!--x-->b"), QString(high) + QStringLiteral("ab")},
      {"a lone surrogate inside the pair", QStringLiteral("a<!--") + low + QStringLiteral("-->b"), QStringLiteral("ab")},
      {"a lone surrogate at the end", QStringLiteral("a<!--x-->") + high, QStringLiteral("a") + high},
      {"a lone surrogate before a tag's pair", QString(low) + QStringLiteral("<style>x</style>y"),
       QString(low) + QStringLiteral("y"), &style, &styleEnd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cutPairs(c.in, c.open ? *c.open : comment, c.close ? *c.close : commentEnd), c.out) << c.what;
  }
}

TEST(PlanDescription, TheDescriptionIsCapped) {
  EXPECT_EQ(cappedDescription(QString(kMaxDescription + 10, u'a')).size(), kMaxDescription);
  // The emoji takes two UTF-16 units, so the string has 65537. Cutting at 65536 would keep its
  // first half alone; the cut has to step back to 65535 instead.
  QString pair = QString(kMaxDescription - 1, u'a') + QStringLiteral("\U0001F600");
  EXPECT_EQ(cappedDescription(pair).size(), kMaxDescription - 1);  // no half of a pair
}

}  // namespace
}  // namespace tarnwick::app

// The program runs on a Linux desktop: what it tells the user, and what it
// writes into the log the user sends to support, names that desktop or no
// system at all, never a mechanism or a product of another system.
//
// Two walks: every text of the catalogue in every language, and every text
// literal of the application and the runner (log lines, the runner's own
// user texts), each against the words of the other system's mechanisms.
// The catalogue's texts also place the connection type where this window
// shows it.

#include <gtest/gtest.h>

#include <algorithm>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "app/l10n/app_loc.h"
#include "app/l10n/catalogue_index.h"

namespace tarnwick::app {
namespace {

// Said in any language: the other system's name, its security and task
// programs, its consent prompt, its shell.
const QStringList kAnyLanguage = {
    QStringLiteral("Windows"),      QStringLiteral("Defender"), QStringLiteral("UAC"),
    QStringLiteral("Huorong"),      QStringLiteral("Tencent"),  QStringLiteral("火绒"),
    QStringLiteral("火絨"),         QStringLiteral("腾讯"),     QStringLiteral("騰訊"),
    QStringLiteral("WebView2"),     QStringLiteral("RunOnce"),  QStringLiteral("ProgramData"),
    QStringLiteral("services.msc"),
};

// The same mechanisms as each language names them: the registry, group
// policy, the task manager and the file manager of that system; the path of
// its settings app to the proxy page; its services console; its "run as
// administrator"; its security suite, which asks the user to allow a program
// and keeps a whitelist of folders. Here the desktop's settings are GNOME's,
// the helper is a systemd service, the installer runs as root, and what
// stops a program is a missing execute or read permission or the system's
// confinement (AppArmor), none of which asks or keeps a list.
const QList<std::pair<const char*, QStringList>> kByLanguage = {
    {"zh",
     {"注册表", "组策略", "任务管理器", "资源管理器", "网络和 Internet", "「服务」", "管理员身份",
      "安全软件", "白名单", "信任名单"}},
    {"zh-Hant",
     {"登錄檔", "群組原則", "工作管理員", "檔案總管", "網路和網際網路", "「服務」", "管理員身分",
      "安全軟體", "白名單", "信任名單"}},
    {"en",
     {"registry", "group policy", "task manager", "file explorer", "Network & Internet",
      "\"Services\"", "“Services”", "as administrator", "as an administrator", "security software",
      "whitelist", "allow list"}},
    {"ja",
     {"レジストリ", "グループポリシー", "グループ ポリシー", "タスク マネージャー",
      "タスクマネージャー", "エクスプローラー", "ネットワークとインターネット", "「サービス」",
      "管理者として実行", "セキュリティソフト", "許可リスト"}},
    {"ko",
     {"레지스트리", "그룹 정책", "작업 관리자", "파일 탐색기", "네트워크 및 인터넷", "‘서비스’",
      "관리자 권한으로 실행", "보안 프로그램", "허용 목록"}},
    {"ru",
     {"реестр", "групповая политика", "групповой политик", "диспетчер задач", "проводник",
      "Сеть и Интернет", "«Служб", "от имени администратора", "антивирус", "список разрешённых"}},
    {"es",
     {"directiva de grupo", "administrador de tareas", "explorador de archivos", "Red e Internet",
      "«Servicios»", "como administrador", "software de seguridad", "lista de permitidos"}},
    {"de",
     {"registrierung", "gruppenrichtlinie", "task-manager", "datei-explorer",
      "Netzwerk und Internet", "„Dienste“", "als Administrator", "sicherheitssoftware",
      "zulassungsliste"}},
};

// A desktop notification is not drawn at the tray icon, so what it says
// cannot point at "this icon": it says where the icon is.
const QStringList kNotificationMessages = {QStringLiteral("trayCloseHintTitle"),
                                           QStringLiteral("trayCloseHintBody")};
const QList<std::pair<const char*, QStringList>> kNotificationWords = {
    {"zh", {"这个图标"}},
    {"zh-Hant", {"這個圖示"}},
    {"en", {"this icon"}},
    {"ja", {"このアイコン"}},
    // With the blank before it, so the tray's own name ("트레이 아이콘") is no match.
    {"ko", {" 이 아이콘"}},
    {"ru", {"этот значок", "этому значку", "этим значком"}},
    {"es", {"este icono", "este ícono"}},
    {"de", {"dieses Symbol", "diesem Symbol"}},
};

QStringList wordsOf(const QList<std::pair<const char*, QStringList>>& table, const QString& tag) {
  for (const auto& [t, list] : table) {
    if (tag == QLatin1String(t)) return list;
  }
  return {};
}

QStringList foreignWordsIn(const QString& text, const QStringList& languageWords) {
  QStringList found;
  for (const QString& word : kAnyLanguage) {
    if (text.contains(word)) found << word;
  }
  // "360" the security suite, not a number inside a longer one.
  static const QRegularExpression suite(QStringLiteral("(?<![0-9])360(?![0-9])"));
  if (suite.match(text).hasMatch()) found << QStringLiteral("360");
  for (const QString& word : languageWords) {
    if (text.contains(word, Qt::CaseInsensitive)) found << word;
  }
  return found;
}

// The message's text in `language` with "{0}", "{1}", ... in its slots.
QString patternOf(int index, size_t language) {
  QStringList placeholders;
  for (int p = 0; p < catalogue_index::paramKinds(index).size(); ++p) {
    placeholders << QStringLiteral("{%1}").arg(p);
  }
  return catalogue_index::render(static_cast<CatalogueLanguage>(language), index, placeholders);
}

TEST(SystemWords, NoCatalogueTextNamesAnotherSystemsMechanism) {
  const auto languages = appLanguages();
  ASSERT_EQ(languages.size(), static_cast<size_t>(kByLanguage.size()));
  for (size_t l = 0; l < languages.size(); ++l) {
    const QString tag = languages[l].tag;
    const QStringList words = wordsOf(kByLanguage, tag);
    const QStringList notificationOnly = wordsOf(kNotificationWords, tag);
    const QStringList notificationWords = words + notificationOnly;
    ASSERT_FALSE(words.isEmpty()) << tag.toStdString();
    ASSERT_FALSE(notificationOnly.isEmpty()) << tag.toStdString();
    for (int i = 0; i < catalogue_index::messageCount(); ++i) {
      const QString key = catalogue_index::messageKey(i);
      const QString text = patternOf(i, l);
      EXPECT_EQ(
          foreignWordsIn(text, kNotificationMessages.contains(key) ? notificationWords : words),
          QStringList())
          << key.toStdString() << " [" << tag.toStdString() << "]: " << text.toStdString();
    }
  }
}

// The connection type is chosen on the connect card below the Connect
// button: a text that names the choice, by its label or by one of its ways,
// never sends the user above. The words for "above" in each language.
const QList<std::pair<const char*, QStringList>> kAboveWords = {
    {"zh", {"上面", "上方"}},
    {"zh-Hant", {"上面", "上方"}},
    {"en", {"above"}},
    {"ja", {"上の", "上にある"}},
    {"ko", {"위에서", "위의", "위쪽"}},
    {"ru", {"выше"}},
    {"es", {"arriba"}},
    {"de", {"oben"}},
};

TEST(SystemWords, NoCatalogueTextPutsTheConnectionTypeAbove) {
  const auto languages = appLanguages();
  const QStringList choiceKeys = {QStringLiteral("homeWayLabel"), QStringLiteral("homeWayFast"),
                                  QStringLiteral("homeWayTun")};
  for (size_t l = 0; l < languages.size(); ++l) {
    const QString tag = languages[l].tag;
    const QStringList above = wordsOf(kAboveWords, tag);
    ASSERT_FALSE(above.isEmpty()) << tag.toStdString();
    QStringList names;
    for (const QString& key : choiceKeys) {
      const auto index = catalogue_index::messageIndex(key);
      ASSERT_TRUE(index.has_value()) << key.toStdString();
      names << patternOf(*index, l);
    }
    for (int i = 0; i < catalogue_index::messageCount(); ++i) {
      const QString text = patternOf(i, l);
      const auto contained = [&text](const QString& word) {
        return text.contains(word, Qt::CaseInsensitive);
      };
      if (std::none_of(names.begin(), names.end(), contained)) continue;
      EXPECT_TRUE(std::none_of(above.begin(), above.end(), contained))
          << catalogue_index::messageKey(i).toStdString() << " [" << tag.toStdString()
          << "]: " << text.toStdString();
    }
  }
}

// ------------------------------------------------------------ source texts

struct Literal {
  QString text;
  int line = 0;
};

// The string literals of a C++ source, comments and character literals
// skipped, raw strings read to their own delimiter.
QList<Literal> literalsOf(const QString& source) {
  QList<Literal> out;
  int line = 1;
  const qsizetype n = source.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = source[i];
    if (c == u'\n') {
      ++line;
    } else if (c == u'/' && i + 1 < n && source[i + 1] == u'/') {
      while (i < n && source[i] != u'\n') ++i;
      --i;
    } else if (c == u'/' && i + 1 < n && source[i + 1] == u'*') {
      const qsizetype end = source.indexOf(QStringLiteral("*/"), i + 2);
      const qsizetype stop = end < 0 ? n : end + 2;
      line += static_cast<int>(source.mid(i, stop - i).count(u'\n'));
      i = stop - 1;
    } else if (c == u'\'') {
      // A digit separator (1'000) is no character literal.
      if (i > 0 && source[i - 1].isLetterOrNumber()) continue;
      for (++i; i < n && source[i] != u'\''; ++i) {
        if (source[i] == u'\\') ++i;
      }
    } else if (c == u'"') {
      const bool raw = i > 0 && source[i - 1] == u'R';
      Literal literal{QString(), line};
      if (raw) {
        const qsizetype open = source.indexOf(u'(', i);
        const QString close = u')' + source.mid(i + 1, open - i - 1) + u'"';
        const qsizetype end = source.indexOf(close, open);
        literal.text = source.mid(open + 1, end - open - 1);
        line += static_cast<int>(literal.text.count(u'\n'));
        i = end + close.size() - 1;
      } else {
        for (++i; i < n && source[i] != u'"'; ++i) {
          if (source[i] == u'\\' && i + 1 < n) literal.text += source[i++];
          literal.text += source[i];
        }
      }
      out.append(literal);
    }
  }
  return out;
}

// Literals that keep the other system's words on purpose: names stored on
// disk or matched against what other programs call themselves.
struct Kept {
  const char* file;
  const char* word;
  const char* why;
};
const Kept kKept[] = {
    {"runner/helper/brand_id.cpp", "CON/PRN/AUX/NUL",
     "names the reserved device names it guards against"},
    {"runner/shell/shell_names.h", "WebView2", "the web views' data folder, a stored name"},
    {"runner/fastmode/sysproxy_names.h", "Windows", "the stored proxy policy key's name"},
    {"runner/vpn_channel/conflict_scan.cpp", "Clash for Windows", "another program's own name"},
};

bool kept(const QString& file, const QString& text) {
  for (const Kept& k : kKept) {
    if (file == QLatin1String(k.file) && text.contains(QString::fromUtf8(k.word))) return true;
  }
  return false;
}

// Every log line and user text the application and the runner write: the
// log reaches support in the diagnostics report, the runner's own texts
// reach the user.
TEST(SystemWords, NoLogLineOrRunnerTextNamesAnotherSystemsMechanism) {
  const QStringList sourceWords = {
      QStringLiteral("注册表"),
      QStringLiteral("资源管理器"),
      QStringLiteral("组策略"),
      QStringLiteral("任务管理器"),
      QStringLiteral("Restart Manager"),
      QStringLiteral("ENDSESSION"),
      QStringLiteral("DLL"),
      QStringLiteral("WinINet"),
      QStringLiteral("Internet 选项"),
      QStringLiteral("网络和 Internet"),
      QStringLiteral("「服务」"),
      QStringLiteral("管理员身份运行"),
      QStringLiteral("管理员身份重新运行"),
      QStringLiteral("【管理员】身份"),
      // The security suite that asks to let a program through and keeps its
      // whitelist and its record of what it blocked.
      QStringLiteral("安全软件"),
      QStringLiteral("白名单"),
      QStringLiteral("信任名单"),
      QStringLiteral("拦截记录"),
      QStringLiteral("security software"),
      QStringLiteral("whitelist"),
  };
  const QString root = QStringLiteral(TARNWICK_SOURCE_ROOT);
  int files = 0;
  for (const char* folder : {"app", "runner"}) {
    QDirIterator it(root + u'/' + QLatin1String(folder), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QString file = path.mid(root.size() + 1);
      // Tests and their fixtures say what they check for.
      if (file.endsWith(QLatin1String("_test.cpp")) || file.contains(QLatin1String("/testing/"))) {
        continue;
      }
      QFile source(path);
      ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << file.toStdString();
      ++files;
      for (const Literal& literal : literalsOf(QString::fromUtf8(source.readAll()))) {
        QStringList found;
        for (const QString& word : kAnyLanguage) {
          if (literal.text.contains(word)) found << word;
        }
        for (const QString& word : sourceWords) {
          if (literal.text.contains(word)) found << word;
        }
        if (found.isEmpty() || kept(file, literal.text)) continue;
        ADD_FAILURE() << file.toStdString() << ':' << literal.line << " names "
                      << found.join(QStringLiteral(", ")).toStdString() << ": "
                      << literal.text.toStdString();
      }
    }
  }
  EXPECT_GT(files, 100) << "the sources were not found under " << root.toStdString();
}

TEST(SystemWords, TheLiteralReaderSkipsCommentsAndCharactersAndReadsRawStrings) {
  const QString source = QStringLiteral(
      "// \"in a comment\"\n"
      "int a = 1'000; char q = '\"'; /* \"also\n comment\" */\n"
      "f(\"one \\\"two\\\"\"); g(R\"x(raw \"quoted\")x\");\n");
  const QList<Literal> literals = literalsOf(source);
  ASSERT_EQ(literals.size(), 2);
  EXPECT_EQ(literals[0].text, QStringLiteral("one \\\"two\\\""));
  EXPECT_EQ(literals[0].line, 4);
  EXPECT_EQ(literals[1].text, QStringLiteral("raw \"quoted\""));
}

}  // namespace
}  // namespace tarnwick::app

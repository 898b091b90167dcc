/*
 * Holds the word lists of region detection and hands them out as shared read-only objects. The
 * place words are written once, in kRows, and split into a Chinese and a Latin list when first
 * asked for; weakTlds takes its two-letter endings from that Latin list, so a new code in kRows
 * reaches it too. The remaining sets are written out by hand and have to be kept in step with
 * kRows. Each list is a function-local static: it is built on first use, once even with several
 * threads, and the returned references stay valid until the program's static objects are
 * destroyed.
 */
#include "app/nodes/region_table.h"

namespace tarnwick::app {
namespace {

// Plain pointers let the whole table be constexpr; the QStrings are made from it in tables(). The
// two word fields use different separators, and a wrong one silently joins or splits words.
struct Row {
  const char* code;
  const char* chinese;  // separated by spaces
  const char* latin;    // separated by ", " (some words hold a space)
};

// One row per region of the flag set, with all its place words.
// clang-format off
constexpr Row kRows[] = {
    {"CN", "中国 中國 大陆 大陸 内地 北京 上海 深圳 广州 廣州 杭州 成都 南京 青岛 青島 回国 回國",
     "CHINA, SHANGHAI, BEIJING, SHENZHEN, GUANGZHOU, HANGZHOU"},
    {"HK", "香港 港岛 九龙 九龍 中国香港 中國香港 广港 廣港 深港 莞港 沪港 滬港 港专 港專",
     "HK, HKG, HKT, HONG KONG, HONGKONG"},
    {"MO", "中国澳门 中國澳門 澳门 澳門",
     "MO, MACAU, MACAO"},
    {"TW", "中国台湾 中國臺灣 中國台灣 台湾 臺灣 台灣 台北 臺北 新北 台中 高雄 彰化 中华电信 中華電信",
     "TW, TPE, HINET, CHT, TAIWAN, TAIPEI"},
    {"JP", "日本 东京 東京 大阪 京都 名古屋 埼玉 横滨 橫濱 沪日 滬日",
     "JP, NRT, HND, KIX, TYO, JPN, JAPAN, TOKYO, OSAKA"},
    {"KR", "韩国 韓國 南韩 南韓 首尔 首爾 釜山",
     "KR, ICN, KOREA, SEOUL"},
    {"SG", "新加坡 狮城 獅城",
     "SG, SGP, SIN, SINGAPORE"},
    {"MY", "马来西亚 馬來西亞 大马 吉隆坡",
     "MY, MALAYSIA, KUALA LUMPUR"},
    {"TH", "泰国 泰國 曼谷",
     "TH, THAILAND, BANGKOK"},
    {"VN", "越南 胡志明 河内 河內",
     "VN, VIETNAM"},
    {"PH", "菲律宾 菲律賓 马尼拉 馬尼拉",
     "PH, PHILIPPINES, MANILA"},
    {"ID", "印度尼西亚 印度尼西亞 印尼 雅加达 雅加達",
     "INDONESIA, JAKARTA"},
    {"IN", "印度 孟买 孟買 新德里 班加罗尔",
     "INDIA, MUMBAI"},
    {"PK", "巴基斯坦",
     "PK, PAKISTAN"},
    {"AE", "阿联酋 阿聯酋 迪拜 杜拜",
     "AE, DUBAI, EMIRATES"},
    {"SA", "沙特 沙烏地 沙特阿拉伯",
     "SA, SAUDI"},
    {"IL", "以色列",
     "IL, ISRAEL"},
    {"TR", "土耳其 伊斯坦布尔 伊斯坦堡",
     "TR, TURKEY, TURKIYE, ISTANBUL"},
    {"KZ", "哈萨克斯坦 哈薩克",
     "KZ, KAZAKHSTAN"},
    {"AU", "澳大利亚 澳大利亞 澳洲 悉尼 雪梨 墨尔本 墨爾本",
     "AU, AUSTRALIA, SYDNEY, MELBOURNE"},
    {"NZ", "新西兰 紐西蘭 新西蘭",
     "NZ, NEW ZEALAND"},
    {"US", "美国 美國 美西 美东 美東 洛杉矶 洛杉磯 圣何塞 聖何塞 硅谷 矽谷 西雅图 西雅圖 纽约 紐約 芝加哥 达拉斯 達拉斯 迈阿密 邁阿密 凤凰城 鳳凰城 加州",
     "US, LAX, SJC, NYC, AMERICA, USA, UNITED STATES, LOS ANGELES, SAN JOSE, SEATTLE, NEW YORK, CHICAGO, DALLAS, MIAMI, SILICON VALLEY"},
    {"CA", "加拿大 多伦多 多倫多 温哥华 溫哥華",
     "CA, CANADA, TORONTO, VANCOUVER"},
    {"MX", "墨西哥",
     "MX, MEXICO"},
    {"BR", "巴西 圣保罗 聖保羅",
     "BR, BRAZIL, BRASIL, SAO PAULO"},
    {"AR", "阿根廷",
     "AR, ARGENTINA"},
    {"CL", "智利",
     "CL, CHILE"},
    {"GB", "英国 英國 伦敦 倫敦 不列颠",
     "UK, UNITED KINGDOM, BRITAIN, ENGLAND, LONDON"},
    {"DE", "德国 德國 法兰克福 法蘭克福 柏林 慕尼黑",
     "DE, GERMANY, FRANKFURT, BERLIN, MUNICH"},
    {"FR", "法国 法國 巴黎 马赛",
     "FR, FRANCE, PARIS"},
    {"NL", "荷兰 荷蘭 阿姆斯特丹",
     "NL, NETHERLANDS, HOLLAND, AMSTERDAM"},
    {"IT", "意大利 義大利 米兰 米蘭 罗马 羅馬",
     "ITALY, MILAN"},
    {"ES", "西班牙 马德里 馬德里 巴塞罗那",
     "ES, SPAIN, MADRID"},
    {"PT", "葡萄牙 里斯本",
     "PT, PORTUGAL, LISBON"},
    {"CH", "瑞士 苏黎世 蘇黎世",
     "CH, SWITZERLAND, ZURICH"},
    {"SE", "瑞典 斯德哥尔摩",
     "SE, SWEDEN, STOCKHOLM"},
    {"NO", "挪威",
     "NORWAY"},
    {"DK", "丹麦 丹麥",
     "DK, DENMARK"},
    {"FI", "芬兰 芬蘭",
     "FI, FINLAND"},
    {"IE", "爱尔兰 愛爾蘭 都柏林",
     "IE, IRELAND, DUBLIN"},
    {"PL", "波兰 波蘭 华沙 華沙",
     "PL, POLAND, WARSAW"},
    {"CZ", "捷克 布拉格",
     "CZ, CZECH, PRAGUE"},
    {"AT", "奥地利 奧地利 维也纳 維也納",
     "AUSTRIA, VIENNA"},
    {"BE", "比利时 比利時",
     "BELGIUM"},
    {"RO", "罗马尼亚 羅馬尼亞",
     "RO, ROMANIA"},
    {"GR", "希腊 希臘 雅典",
     "GR, GREECE, ATHENS"},
    {"UA", "乌克兰 烏克蘭 基辅 基輔",
     "UA, UKRAINE"},
    {"RU", "俄罗斯 俄羅斯 俄国 俄國 莫斯科 圣彼得堡 聖彼得堡",
     "RU, RUSSIA, MOSCOW"},
    {"BY", "白俄罗斯 白俄羅斯 白俄",
     "BY, BELARUS"},
    {"HU", "匈牙利",
     "HU, HUNGARY"},
    {"LU", "卢森堡 盧森堡",
     "LU, LUXEMBOURG"},
    {"IS", "冰岛 冰島",
     "ICELAND"},
    {"ZA", "南非 约翰内斯堡 約翰內斯堡",
     "ZA, SOUTH AFRICA"},
    {"EG", "埃及",
     "EG, EGYPT"},
    {"NG", "尼日利亚 奈及利亞",
     "NG, NIGERIA"},
};
// clang-format on

struct Tables {
  // Both lists keep the order of kRows, and within a row the order in which the words are written.
  QList<RegionKeyword> chinese;
  QList<RegionKeyword> latin;
};

const Tables& tables() {
  // The lambda fills a local object and runs only for the first caller, so later calls just return
  // the finished lists.
  static const Tables built = [] {
    Tables t;
    for (const Row& row : kRows) {
      const QString code = QString::fromLatin1(row.code);
      // Read as UTF-8, split at single spaces, so a Chinese word cannot itself contain one.
      // Skipping empty parts keeps a doubled space from adding an empty word, which would be found
      // in any name.
      const QStringList chinese =
          QString::fromUtf8(row.chinese).split(QLatin1Char(' '), Qt::SkipEmptyParts);
      for (const QString& word : chinese) t.chinese.append({word, code});
      // Split at comma plus space, so "HONG KONG" stays one word. A comma without the space would
      // leave two words stuck together. The text is read as Latin-1, so this column has to stay
      // plain ASCII to come out as written.
      const QStringList latin =
          QString::fromLatin1(row.latin).split(QStringLiteral(", "), Qt::SkipEmptyParts);
      // The GB row, for example, adds UK, UNITED KINGDOM, BRITAIN, ENGLAND and LONDON, each paired
      // with the code GB.
      for (const QString& word : latin) t.latin.append({word, code});
    }
    return t;
  }();
  return built;
}

}  // namespace

const QStringList& RegionTable::flagCodes() {
  // The same 55 regions as the rows of kRows, in another order. A new region needs an entry in
  // both places: with a row alone its words would yield a code that is not in the flag set.
  static const QStringList codes = {
      "HK", "TW", "MO", "CN", "JP", "KR", "SG", "MY", "TH", "VN", "PH", "ID", "IN", "PK",
      "KZ", "AE", "SA", "IL", "TR", "AU", "NZ", "US", "CA", "MX", "BR", "AR", "CL", "GB",
      "DE", "FR", "NL", "IT", "ES", "PT", "CH", "SE", "NO", "DK", "FI", "IE", "PL", "CZ",
      "AT", "BE", "RO", "GR", "UA", "RU", "BY", "HU", "LU", "IS", "ZA", "EG", "NG",
  };
  return codes;
}

const QSet<QString>& RegionTable::flagCodeSet() {
  // Both calls return the same static list, so the two iterators form a valid range.
  static const QSet<QString> set(flagCodes().cbegin(), flagCodes().cend());
  return set;
}

// Not sorted by length, and some words contain others: 俄罗斯 of RU comes before 白俄罗斯 of BY, and 印度
// of IN is the start of 印度尼西亚 of ID. Taking the first hit in list order would turn 白俄罗斯 into RU,
// so longer words need to win.
const QList<RegionKeyword>& RegionTable::chineseKeywords() { return tables().chinese; }

// Not every code in kRows appears here as a word. SIN is listed like the others; nothing in the
// entry marks that it counts only in capitals.
const QList<RegionKeyword>& RegionTable::latinKeywords() { return tables().latin; }

const QSet<QString>& RegionTable::mainlandCities() {
  // Chinese and Latin spellings share one set, each written exactly as in the CN row. Words for
  // the country as a whole, such as 中国 or CHINA, are left out, as they name no city.
  static const QSet<QString> cities = {
      "北京", "上海", "深圳",     "广州",    "廣州",     "杭州",      "成都",     "南京",
      "青岛", "青島", "SHANGHAI", "BEIJING", "SHENZHEN", "GUANGZHOU", "HANGZHOU",
  };
  return cities;
}

const QStringList& RegionTable::carrierNames() {
  // Names starting with 中国 or CHINA contain a CN place word, which is why they have to go before
  // matching. The last two Chinese entries are also TW words in kRows, so they can still mark a
  // region when nothing else in the name does. The Latin names are in capitals, like the Latin
  // keywords.
  static const QStringList names = {
      "中国电信",      "中國電信",     "中国移动",     "中國移動", "中国联通",
      "中國聯通",      "中国广电",     "中國廣電",     "中华电信", "中華電信",
      "CHINA TELECOM", "CHINA MOBILE", "CHINA UNICOM",
  };
  return names;
}

const QSet<QString>& RegionTable::strongTlds() {
  // This set, secondTlds and weakTlds have no ending in common, so an ending falls under one rule
  // only. Keep it so when adding one; "cn" can stand here because CN is not a Latin keyword and so
  // never enters weakTlds.
  static const QSet<QString> tlds = {
      "com", "net", "org", "info", "biz", "xyz", "icu", "me", "io", "cc",
      "co",  "cn",  "ws",  "pw",   "tk",  "ml",  "ga",  "cf", "gq",
  };
  return tlds;
}

const QSet<QString>& RegionTable::secondTlds() {
  // Many of these are everyday words, such as "skin", "hair" or "rest". As the entries are lower
  // case and looked up as written, a capitalised name part does not match them.
  static const QSet<QString> tlds = {
      "cyou",   "sbs",  "lol",   "buzz",   "cfd",    "bond",    "xin",   "wang",  "ren",
      "kim",    "ltd",  "uno",   "bid",    "loan",   "pics",    "autos", "boats", "homes",
      "yachts", "skin", "hair",  "makeup", "beauty", "monster", "quest", "click", "mom",
      "rest",   "cam",  "email", "press",  "pub",    "fyi",
  };
  return tlds;
}

const QSet<QString>& RegionTable::weakTlds() {
  static const QSet<QString> tlds = [] {
    // These endings are fixed; the country endings are added below.
    QSet<QString> set = {
        "top",   "vip",  "club", "site", "online", "cloud", "link", "live", "shop",
        "store", "tech", "fun",  "ink",  "work",   "app",   "dev",  "pro",  "one",
        "tv",    "eu",   "im",   "to",   "gg",     "ai",    "ly",   "sh",
    };
    // A two-letter place code is also a country domain: "jp.xx" and
    // "xx.jp" are told apart by how they are written.
    for (const RegionKeyword& keyword : tables().latin) {
      // "UK" goes in as "uk", while "HKG" has three letters and is passed over. Codes missing from
      // the Latin lists, such as IT or NO, do not get in this way either.
      if (keyword.word.size() == 2) set.insert(keyword.word.toLower());
    }
    return set;
  }();
  return tlds;
}

}  // namespace tarnwick::app

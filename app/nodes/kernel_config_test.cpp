/*
 * Checks the proxy core configuration text and its parts: the outbound made from one share link,
 * the tags made from node names, and the whole JSON document. Small helpers encode link payloads
 * and build node lists, and the link tests feed tables of them to KernelConfig::outboundFor. The
 * document tests call buildMulti with shared nodes and options and compare the result with two
 * golden texts, so key order, indentation and line breaks count as well as values.
 * BuildMultiSwitches derives its expected texts by editing the rule mode golden, so a change to
 * that golden carries over to those checks. A last pair of tests ties buildMulti back to
 * outboundFor and tagsFor, and checks which node's error is reported.
 */
#include "app/nodes/kernel_config.h"

#include <gtest/gtest.h>

#include "app/testing/test_printers.h"

namespace tarnwick::app {
namespace {

using nlohmann::ordered_json;

// Encodes the bytes of a NUL-terminated text, so the text must not hold a NUL itself. The default
// is the standard alphabet with padding; one shadowsocks row passes the URL alphabet without
// trailing equals signs to cover that spelling too. Base64 output is pure ASCII, which is why
// fromLatin1 loses nothing.
QString b64(const char* text, QByteArray::Base64Options options = QByteArray::Base64Encoding) {
  return QString::fromLatin1(QByteArray(text).toBase64(options));
}

// The JSON goes in unchecked, so the failing rows can also pass text that is an array or no JSON
// at all.
QString vmess(const char* json) { return QStringLiteral("vmess://") + b64(json); }

// One row of the scheme table. A non-null outbound makes it a success row and its error is never
// read; a null outbound makes it a failure row, which then needs the error text.
struct OutboundCase {
  QString link;
  const char* outbound;  // compact JSON; nullptr when the link must fail
  // Defaults to null so that success rows can leave it out. In a failure row fromUtf8 would turn a
  // null into a null string, which equals only an empty message.
  const char* error = nullptr;
};

// Runs each link through outboundFor with the fixed tag "T". Results are compared as compact text,
// and ordered_json keeps insertion order, so moving a key in an outbound fails its row even when
// the values are unchanged.
TEST(KernelConfigTest, OutboundForEveryScheme) {
  const QList<OutboundCase> cases = {
      // anytls
      {"anytls://p%40ss@A.example:443?sni=s.example&insecure=1&alpn=h2,%20h3#n",
       R"({"type":"anytls","name":"T","server":"a.example","port":443,"password":"p@ss",)"
       R"("servername":"s.example","skip_verify":true,"alpn":["h2"," h3"]})"},
      {"anytls://pw@a.example?peer=p.example&allowInsecure=0",
       R"({"type":"anytls","name":"T","server":"a.example","port":0,"password":"pw",)"
       R"("servername":"p.example","skip_verify":false,"alpn":["h2","http/1.1"]})"},
      {"anytls://pw@a.example:443?alpn=",
       R"({"type":"anytls","name":"T","server":"a.example","port":443,"password":"pw",)"
       R"("servername":"a.example","skip_verify":false,"alpn":["h2","http/1.1"]})"},
      // trojan: no transport, fingerprint or ALPN is read
      {"trojan://pw@t.example:443?sni=&allowInsecure=1&type=ws&fp=chrome&alpn=h2#x",
       R"({"type":"trojan","name":"T","server":"t.example","port":443,"password":"pw","tls":true,)"
       R"("servername":"","skip_verify":true})"},
      {"trojan://p%20w@[2001:DB8::1]:443?sni=a&sni=b",
       R"({"type":"trojan","name":"T","server":"2001:db8::1","port":443,"password":"p w",)"
       R"("tls":true,"servername":"b","skip_verify":false})"},
      {"trojan://pw@t.example:443?sni=%zz", nullptr, "trojan: 链接参数里的百分号转义不对"},
      {"trojan://p%zzw@t.example:443", nullptr, "trojan: 密码里的百分号转义不对"},
      {"trojan://pw@t.example:99999", nullptr, "trojan: 链接格式不对"},
      // vless
      {"vless://uuid-1@v.example:443?security=reality&type=grpc&serviceName=svc&sni=s&fp=chrome"
       "&pbk=PUB&sid=ab&pqv=%20PQ%20&flow=xtls-rprx-vision&encryption=none&ech=%20E%20"
       "&alpn=h2,,%20http/1.1&packetEncoding=packet&insecure=1",
       R"({"type":"vless","name":"T","server":"v.example","port":443,"uuid":"uuid-1",)"
       R"("packet_encoding":"packetaddr","tls":true,"transport":"grpc","servername":"s",)"
       R"("grpc_service_name":"svc","flow":"xtls-rprx-vision","fingerprint":"chrome",)"
       R"("encryption":"none","ech":"E","reality":true,"public_key":"PUB","short_id":"ab",)"
       R"("mldsa65_verify":"PQ","skip_verify":true,"alpn":["h2","http/1.1"]})"},
      {"vless://id@v.example?security=TLS&type=WebSocket&path=%2Fws&host=h.example"
       "&packetEncoding=none",
       R"({"type":"vless","name":"T","server":"v.example","port":0,"uuid":"id",)"
       R"("packet_encoding":"","tls":true,"transport":"ws","ws_path":"/ws","ws_host":"h.example"})"},
      {"vless://i%2Dd@v.example:80?type=tcp&pbk=ignored&packetEncoding=%20XUDP",
       R"({"type":"vless","name":"T","server":"v.example","port":80,"uuid":"i%2Dd",)"
       R"("packet_encoding":"xudp","tls":false})"},
      {"vless://id@v.example:80?type=%20HTTPUpgrade%20&security=none",
       R"({"type":"vless","name":"T","server":"v.example","port":80,"uuid":"id",)"
       R"("packet_encoding":"xudp","tls":false,"transport":"httpupgrade"})"},
      {"vless://id@v.example:80?type=%20KCP", nullptr, "vless: 暂不支持 mKCP 传输(experimental)"},
      {"vless://id@v.example:80?packetEncoding=Foo", nullptr, "vless: packetEncoding=Foo 未知"},
      // vmess
      {vmess(R"({"v":"2","ps":"n","add":"m.example","port":"443","id":"uid","aid":"0",)"
             R"("scy":"auto","net":"ws","type":"none","host":"h","path":"/p","tls":"tls",)"
             R"("sni":"s","alpn":"h2, ,http/1.1","fp":"chrome","ech":" e "})"),
       R"({"type":"vmess","name":"T","server":"m.example","port":443,"uuid":"uid","alter_id":0,)"
       R"("tls":true,"security":"auto","transport":"ws","servername":"s","ws_path":"/p",)"
       R"("ws_host":"h","fingerprint":"chrome","ech":"e","alpn":["h2","http/1.1"]})"},
      {vmess(
           R"({"add":"m.example","port":8443.9,"id":"u","alterId":" 0x10","net":"tcp","tls":"TLS"})"),
       R"({"type":"vmess","name":"T","server":"m.example","port":8443,"uuid":"u","alter_id":16,)"
       R"("tls":false})"},
      {vmess(R"({"add":null,"port":"abc","aid":2,"alterId":5,"net":"h2","scy":""})"),
       R"({"type":"vmess","name":"T","server":"","port":0,"uuid":"","alter_id":2,"tls":false,)"
       R"("transport":"h2"})"},
      {vmess(R"({"add":"m.example","net":" KCP "})"), nullptr,
       "vmess: 暂不支持 mKCP 传输(experimental)"},
      // the "#name" a subscription gives the server is no part of the payload
      {vmess(R"({"add":"m.example","port":443,"id":"u"})") + QStringLiteral("#香港 01"),
       R"({"type":"vmess","name":"T","server":"m.example","port":443,"uuid":"u","alter_id":0,)"
       R"("tls":false})"},
      {"vmess://!!!!", nullptr, "vmess: 链接内容不是 Base64 编码的 UTF-8 文本"},
      {vmess("[1,2]"), nullptr, "vmess: 链接内容不是 JSON 对象"},
      {vmess("nope"), nullptr, "vmess: 链接内容不是 JSON"},
      // shadowsocks: all in Base64, or only the user part, give the same outbound
      {"ss://" + b64("aes-256-gcm:pw@s.example:8388") + "#n",
       R"({"type":"shadowsocks","name":"T","server":"s.example","port":8388,)"
       R"("method":"aes-256-gcm","password":"pw"})"},
      {"ss://" +
           b64("aes-256-gcm:pw", QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
           "@s.example:8388?plugin=x#n",
       R"({"type":"shadowsocks","name":"T","server":"s.example","port":8388,)"
       R"("method":"aes-256-gcm","password":"pw"})"},
      {"ss://chacha20-ietf-poly1305:p%40ss:w@[2001:db8::1]:443",
       R"({"type":"shadowsocks","name":"T","server":"2001:db8::1","port":443,)"
       R"("method":"chacha20-ietf-poly1305","password":"p@ss:w"})"},
      {"ss://" + b64("aes-256-gcm:p@ss@s.example:0x1F90"),
       R"({"type":"shadowsocks","name":"T","server":"s.example","port":8080,)"
       R"("method":"aes-256-gcm","password":"p@ss"})"},
      {"ss://" + b64("aes-256-gcm:pw"), nullptr, "ss: 链接里缺少 @"},
      {"ss://aes:pw@s.example", nullptr, "ss: 链接里缺少 :"},
      {"ss://nocolon@s.example:80", nullptr, "ss: 链接里缺少 :"},
      {"ss://aes:pw@s.example:80a", nullptr, "ss: 端口不是整数"},
      // mieru and the rest
      {"mierus://a:b@m.example?port=1&protocol=TCP",
       R"({"type":"mieru","name":"T","server":"m.example","username":"a","password":"b",)"
       R"("transport":"TCP","port":1})"},
      {"mierus://a:b@m.example", nullptr, "mieru 链接格式不对"},
      {"hysteria2://x@h.example:1", nullptr, "暂不支持的协议: hysteria2"},
      {"SSR://abc", nullptr, "暂不支持的协议: ssr"},
  };
  for (const auto& c : cases) {
    // Adds the link to any failure message from this row, since the line number is the same for
    // the whole table.
    SCOPED_TRACE(c.link.toStdString());
    if (c.outbound) {
      EXPECT_EQ(KernelConfig::outboundFor(c.link, "T").dump(), c.outbound);
      // Leaves the row here, so the code below runs for failure rows alone.
      continue;
    }
    try {
      KernelConfig::outboundFor(c.link, "T");
      // ADD_FAILURE records the failure and lets the loop go on, so one link that is wrongly
      // accepted does not hide the rows after it.
      ADD_FAILURE() << "no failure";
    } catch (const KernelConfigError& e) {
      // The full message is compared, including the scheme prefix and any quoted parameter value,
      // so rewording a text in the builder means changing its row here.
      EXPECT_EQ(e.message(), QString::fromUtf8(c.error));
    }
  }
}

// Gives every node the same link, so the tags compared below can differ only through the names and
// their order.
QStringList tagsOf(const QStringList& names) {
  QList<ProxyNode> nodes;
  for (const QString& name : names) nodes.append({name, "trojan://pw@h:1"});
  return KernelConfig::tagsFor(nodes);
}

// The port of a vmess link may be a JSON string or a JSON number. Strings are trimmed and may
// carry one sign and a 0x prefix: "0x1bb" is 256 + 176 + 11 = 443. A leading zero does not mean
// octal, so "0443" is 443. Text that does not fit this form, such as "1e3", "4 43" or non-ASCII
// digits, reads as 0 rather than failing the link. Negative values pass through: "-1" stays -1.
TEST(KernelConfigTest, VmessPortsReadAsIntegerLiterals) {
  const struct {
    // Raw JSON text of the value, quotes included when it is a string, so that "443" in quotes and
    // 443.9 without them reach different reading paths.
    const char* port;
    // Signed 64-bit, which sets the limits tested below: 0x8000000000000000 is 2^63, one above the
    // largest value, and reads as 0. 18446744073709551615 fits an unsigned 64-bit number but not a
    // signed one, so it is 0 too, while -9.2e18 is still in range.
    qint64 read;
  } cases[] = {
      {R"("443")", 443},       {R"(" +443 ")", 443}, {R"("-1")", -1},     {R"("0x1bb")", 443},
      {R"("-0X1BB")", -443},   {R"("0443")", 443},   {R"("0x")", 0},      {R"("1e3")", 0},
      {R"("4 43")", 0},        {R"("+-1")", 0},      {R"("")", 0},        {R"("٤٤٣")", 0},
      {R"("99999999999999999999")", 0},              {R"("0x8000000000000000")", 0},
      {"443.9", 443},          {"true", 0},
      // Numbers that do not fit in 64 bits are unreadable, not held at an end.
      {"1e300", 0},            {"-1e300", 0},        {"9.3e18", 0},
      {"18446744073709551615", 0},                   {"-9.2e18", -9200000000000000000},
  };
  for (const auto& c : cases) {
    const std::string json = std::string(R"({"add":"v.example","port":)") + c.port + "}";
    const ordered_json outbound = KernelConfig::outboundFor(vmess(json.c_str()), "T");
    // Indexing a const ordered_json needs the key to exist. That holds here because a vmess
    // outbound carries "port" even when the value could not be read, and then it is 0.
    EXPECT_EQ(outbound["port"].get<qint64>(), c.read) << c.port;
  }
}

// Guards the agreement of two reading paths. The expected value is itself computed by outboundFor,
// so this shows only that both paths give the same result; the actual values are pinned by the
// tables above. The payloads pick points where a hand-written reader could drift from the JSON
// reader: repeated keys, where the last one counts, null and boolean values, -0, non-ASCII text
// and an empty object.
TEST(KernelConfigTest, PlainVmessPayloadsReadAsTheJsonReaderReadsThem) {
  // Each payload is plain (read in place); with a nested member added, which
  // no outbound field reads, it goes through the JSON reader instead.
  const char* payloads[] = {
      R"({"add":"m.example","port":443,"id":"u","aid":0,"tls":"tls","net":"ws","path":"/p"})",
      R"({"add":"a","add":"b","port":"1","port":2,"id":"香港 🚀","scy":"auto"})",
      R"({"add":"m","port":-0,"aid":null,"alterId":"0x10","sni":false,"host":12,"fp":true})",
      R"({"add":null,"port":true,"aid":7,"alterId":9,"tls":true,"alpn":"h2, http/1.1,"})",
      R"({"port":"-12","ech":" e ","net":"WebSocket","id":null,"id":"last"})",
      R"({})",
  };
  for (const char* plain : payloads) {
    std::string nested(plain);
    // Puts the extra member just before the closing brace. An object with members needs a comma
    // first; "{}" has size 2 and must get none, so it becomes {"z":[]}.
    nested.insert(nested.size() - 1, nested.size() > 2 ? R"(,"z":{"a":[1]})" : R"("z":[])");
    EXPECT_EQ(KernelConfig::outboundFor(vmess(plain), "T"),
              KernelConfig::outboundFor(vmess(nested.c_str()), "T"))
        << plain;
  }
}

// Names are cleaned first, then made distinct, and numbering starts at 2. A name that appears
// later in the list is not taken by a number.
TEST(KernelConfigTest, TagsAreDistinct) {
  // The second "A" cannot become "A (2)", because the third node bears that name itself, so it
  // moves on to "A (3)". Assigning numbers in one pass without looking ahead would break this.
  // Blank and empty names both fall back to the same default word and are then numbered like any
  // other duplicate.
  EXPECT_EQ(tagsOf({"A", "A", "A (2)", " ", ""}),
            (QStringList{"A", "A (3)", "A (2)", "节点", "节点 (2)"}));
  // Surrounding blanks are removed before comparing, so " B " counts as the first "B".
  EXPECT_EQ(tagsOf({" B ", "B", "B"}), (QStringList{"B", "B (2)", "B (3)"}));
  // A numbered tag is not issued twice, whether a name or a number took it.
  EXPECT_EQ(tagsOf({"C (2)", "C", "C", "C"}), (QStringList{"C (2)", "C", "C (3)", "C (4)"}));
  // Names the core already uses for the group and its targets.
  EXPECT_EQ(tagsOf({"proxy", "DIRECT", "REJECT", "proxy", "Direct"}),
            (QStringList{"proxy (2)", "DIRECT (2)", "REJECT (2)", "proxy (3)", "Direct"}));
  // Control characters count as blanks: the tab and the line break turn into spaces, the trailing
  // \x01 is trimmed away, and a name of just \x7f is left blank and gets the default word.
  EXPECT_EQ(tagsOf({"a\tb\nc\x01", "\x7f"}), (QStringList{"a b c", "节点"}));
  EXPECT_TRUE(KernelConfig::tagsFor({}).isEmpty());
}

// Both nodes share one name on purpose, so the golden text shows the numbered tag in the outbound
// and in the group alike. The "#HK" and "#x" endings differ from the node names and must not
// appear in the output. The second link also covers an IPv6 address, whose brackets are dropped.
QList<ProxyNode> goldenNodes() {
  return {
      {"香港 01", "trojan://dummy-pass@hk.example.net:443?sni=cdn.example.net#HK"},
      {"香港 01", "ss://" + b64("aes-128-gcm:dummy") + "@[2001:db8::5]:8388#x"},
  };
}

// Sets nearly every option so that the golden text holds the optional keys; mode keeps its default
// "Rule". Used afresh by several tests, each of which gets its own copy to change.
KernelBuildOptions goldenOptions() {
  KernelBuildOptions options;
  options.ctlPort = 47001;
  options.ctlSecret = "0123456789abcdef0123456789abcdef";
  // The domain pattern loses its "*." and its capitals and shows up twice in the golden text: as a
  // DOMAIN-SUFFIX rule and as a DNS rule sending direct.example to the "cn" server.
  options.customRules = {{RuleKind::domain, "*.Direct.example", RuleAction::direct},
                         {RuleKind::port, "22", RuleAction::reject},
                         {RuleKind::port, "0", RuleAction::reject}};  // dropped as invalid
  // False is not the same as unset: it writes a "tun" block with "dns_guard": false, whereas an
  // unset guard writes no block.
  options.winDnsGuard = false;
  return options;
}

const char* const kRuleModeWithCustomRules = R"GOLDEN({
  "outbounds": [
    {
      "type": "trojan",
      "name": "香港 01",
      "server": "hk.example.net",
      "port": 443,
      "password": "dummy-pass",
      "tls": true,
      "servername": "cdn.example.net",
      "skip_verify": false
    },
    {
      "type": "shadowsocks",
      "name": "香港 01 (2)",
      "server": "2001:db8::5",
      "port": 8388,
      "method": "aes-128-gcm",
      "password": "dummy"
    }
  ],
  "tun_mtu": 1280,
  "groups": [
    {
      "type": "selector",
      "name": "proxy",
      "outbounds": [
        "香港 01",
        "香港 01 (2)"
      ],
      "default": "香港 01 (2)",
      "interrupt_exist_connections": true
    }
  ],
  "rules": [
    "DOMAIN-SUFFIX,direct.example,DIRECT",
    "AND,((DST-PORT,22),(NOT,((OR,((IP-CIDR,10.0.0.0/8,no-resolve),(IP-CIDR,172.16.0.0/12,no-resolve),(IP-CIDR,192.168.0.0/16,no-resolve),(IP-CIDR,127.0.0.0/8,no-resolve),(IP-CIDR,169.254.0.0/16,no-resolve),(IP-CIDR,100.64.0.0/10,no-resolve),(IP-CIDR,224.0.0.0/4,no-resolve),(IP-CIDR,255.255.255.255/32,no-resolve),(IP-CIDR,0.0.0.0/32,no-resolve),(IP-CIDR6,::1/128,no-resolve),(IP-CIDR6,fc00::/7,no-resolve),(IP-CIDR6,fe80::/10,no-resolve),(IP-CIDR6,ff00::/8,no-resolve),(IP-CIDR6,::/128,no-resolve),(DOMAIN-SUFFIX,local),(DOMAIN-SUFFIX,lan),(DOMAIN-SUFFIX,home.arpa)))))),REJECT",
    "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
    "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve",
    "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve",
    "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve",
    "IP-CIDR,169.254.0.0/16,DIRECT,no-resolve",
    "IP-CIDR,100.64.0.0/10,DIRECT,no-resolve",
    "IP-CIDR,224.0.0.0/4,DIRECT,no-resolve",
    "IP-CIDR,255.255.255.255/32,DIRECT,no-resolve",
    "IP-CIDR,0.0.0.0/32,DIRECT,no-resolve",
    "IP-CIDR6,::1/128,DIRECT,no-resolve",
    "IP-CIDR6,fc00::/7,DIRECT,no-resolve",
    "IP-CIDR6,fe80::/10,DIRECT,no-resolve",
    "IP-CIDR6,ff00::/8,DIRECT,no-resolve",
    "IP-CIDR6,::/128,DIRECT,no-resolve",
    "DOMAIN-SUFFIX,local,DIRECT",
    "DOMAIN-SUFFIX,lan,DIRECT",
    "DOMAIN-SUFFIX,home.arpa,DIRECT",
    "GEOSITE,r1-ai,proxy",
    "GEOSITE,r1-appleproxy,proxy",
    "GEOSITE,r1-intl,proxy",
    "GEOSITE,r1-vendorcn,DIRECT",
    "GEOSITE,r1-appledirect,DIRECT",
    "GEOSITE,r1-notcn,proxy",
    "GEOSITE,r1-cn,DIRECT",
    "GEOIP,r1-telegram,proxy,no-resolve",
    "GEOIP,r1-cn,DIRECT,no-resolve",
    "MATCH,proxy"
  ],
  "global_rules": [
    "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
    "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve",
    "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve",
    "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve",
    "IP-CIDR,169.254.0.0/16,DIRECT,no-resolve",
    "IP-CIDR,100.64.0.0/10,DIRECT,no-resolve",
    "IP-CIDR,224.0.0.0/4,DIRECT,no-resolve",
    "IP-CIDR,255.255.255.255/32,DIRECT,no-resolve",
    "IP-CIDR,0.0.0.0/32,DIRECT,no-resolve",
    "IP-CIDR6,::1/128,DIRECT,no-resolve",
    "IP-CIDR6,fc00::/7,DIRECT,no-resolve",
    "IP-CIDR6,fe80::/10,DIRECT,no-resolve",
    "IP-CIDR6,ff00::/8,DIRECT,no-resolve",
    "IP-CIDR6,::/128,DIRECT,no-resolve",
    "DOMAIN-SUFFIX,local,DIRECT",
    "DOMAIN-SUFFIX,lan,DIRECT",
    "DOMAIN-SUFFIX,home.arpa,DIRECT"
  ],
  "mode": "rule",
  "block_quic": true,
  "final": "proxy",
  "proxy_group": "proxy",
  "geo_dir": "/rules",
  "dns": {
    "fake_ip": true,
    "timeout_ms": 2000,
    "upstream": "udp://223.5.5.5",
    "fallback": [
      "https://1.1.1.1/dns-query"
    ],
    "fallback_filter": {
      "geoip": true,
      "geoip_code": "r1-cn"
    },
    "proxy_server_nameserver": [
      "udp://223.5.5.5",
      "udp://119.29.29.29"
    ],
    "servers": [
      {
        "tag": "cn",
        "address": "udp://223.5.5.5"
      }
    ],
    "rules": [
      {
        "domain_suffix": [
          "direct.example"
        ],
        "server": "cn"
      },
      {
        "geosite": [
          "r1-cn",
          "r1-vendorcn",
          "r1-appledirect"
        ],
        "server": "cn"
      },
      {
        "domain_suffix": [
          "cn"
        ],
        "server": "cn"
      }
    ]
  },
  "clock_offset_ms": -3000,
  "external_controller": "127.0.0.1:47001",
  "secret": "0123456789abcdef0123456789abcdef",
  "ntp": true,
  "ntp_server": "ntp.aliyun.com,ntp.tencent.com,time.cloudflare.com,pool.ntp.org",
  "tun": {
    "dns_guard": false
  }
})GOLDEN";

// Expected text when there are no nodes, no rule set directory and no options but the mode. The
// missing rule set lines, "geo_dir" and "fallback_filter" follow from the empty directory, not
// from global mode: BuildMultiSwitches shows that a global build with a directory keeps them. With
// no tags the group's "default" is an empty string, and the keys for the clock offset, controller
// and TUN are left out.
const char* const kGlobalModeBare = R"GOLDEN({
  "outbounds": [],
  "tun_mtu": 1280,
  "groups": [
    {
      "type": "selector",
      "name": "proxy",
      "outbounds": [],
      "default": "",
      "interrupt_exist_connections": true
    }
  ],
  "rules": [
    "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
    "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve",
    "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve",
    "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve",
    "IP-CIDR,169.254.0.0/16,DIRECT,no-resolve",
    "IP-CIDR,100.64.0.0/10,DIRECT,no-resolve",
    "IP-CIDR,224.0.0.0/4,DIRECT,no-resolve",
    "IP-CIDR,255.255.255.255/32,DIRECT,no-resolve",
    "IP-CIDR,0.0.0.0/32,DIRECT,no-resolve",
    "IP-CIDR6,::1/128,DIRECT,no-resolve",
    "IP-CIDR6,fc00::/7,DIRECT,no-resolve",
    "IP-CIDR6,fe80::/10,DIRECT,no-resolve",
    "IP-CIDR6,ff00::/8,DIRECT,no-resolve",
    "IP-CIDR6,::/128,DIRECT,no-resolve",
    "DOMAIN-SUFFIX,local,DIRECT",
    "DOMAIN-SUFFIX,lan,DIRECT",
    "DOMAIN-SUFFIX,home.arpa,DIRECT",
    "MATCH,proxy"
  ],
  "global_rules": [
    "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve",
    "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve",
    "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve",
    "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve",
    "IP-CIDR,169.254.0.0/16,DIRECT,no-resolve",
    "IP-CIDR,100.64.0.0/10,DIRECT,no-resolve",
    "IP-CIDR,224.0.0.0/4,DIRECT,no-resolve",
    "IP-CIDR,255.255.255.255/32,DIRECT,no-resolve",
    "IP-CIDR,0.0.0.0/32,DIRECT,no-resolve",
    "IP-CIDR6,::1/128,DIRECT,no-resolve",
    "IP-CIDR6,fc00::/7,DIRECT,no-resolve",
    "IP-CIDR6,fe80::/10,DIRECT,no-resolve",
    "IP-CIDR6,ff00::/8,DIRECT,no-resolve",
    "IP-CIDR6,::/128,DIRECT,no-resolve",
    "DOMAIN-SUFFIX,local,DIRECT",
    "DOMAIN-SUFFIX,lan,DIRECT",
    "DOMAIN-SUFFIX,home.arpa,DIRECT"
  ],
  "mode": "global",
  "block_quic": true,
  "final": "proxy",
  "proxy_group": "proxy",
  "dns": {
    "fake_ip": true,
    "timeout_ms": 2000,
    "upstream": "udp://223.5.5.5",
    "fallback": [
      "https://1.1.1.1/dns-query"
    ],
    "proxy_server_nameserver": [
      "udp://223.5.5.5",
      "udp://119.29.29.29"
    ],
    "servers": [
      {
        "tag": "cn",
        "address": "udp://223.5.5.5"
      }
    ],
    "rules": [
      {
        "domain_suffix": [
          "cn"
        ],
        "server": "cn"
      }
    ]
  },
  "ntp": true,
  "ntp_server": "ntp.aliyun.com,ntp.tencent.com,time.cloudflare.com,pool.ntp.org"
})GOLDEN";

TEST(KernelConfigTest, BuildMultiRuleModeWithCustomRules) {
  // Index 1 selects the second node, so the group's "default" must be the numbered tag, not the
  // shared name.
  EXPECT_EQ(KernelConfig::buildMulti(goldenNodes(), 1, -3000, "/rules", goldenOptions()),
            QString::fromUtf8(kRuleModeWithCustomRules));
}

TEST(KernelConfigTest, BuildMultiGlobalModeWithoutCustomRules) {
  KernelBuildOptions options;
  // Capitals are used here and mixed case below, since the mode is matched without regard to case
  // and written in lower case.
  options.mode = "GLOBAL";
  // Index 0 lies outside an empty list, so this also covers a selection that has no tag to fall
  // back to.
  EXPECT_EQ(KernelConfig::buildMulti({}, 0, 0, "", options), QString::fromUtf8(kGlobalModeBare));
}

// Changes one setting at a time and applies the matching edit to the golden text, which shows that
// nothing else in the document moves. The options object is carried from step to step, so the
// order of the steps matters until it is reset from goldenOptions.
TEST(KernelConfigTest, BuildMultiSwitches) {
  const QString golden = QString::fromUtf8(kRuleModeWithCustomRules);
  // Fixes the nodes, offset and directory to the values behind the golden text; only the options
  // and the selection vary.
  auto build = [](const KernelBuildOptions& options, int selected = 1) {
    return KernelConfig::buildMulti(goldenNodes(), selected, -3000, "/rules", options);
  };
  KernelBuildOptions options = goldenOptions();

  options.mode = "gLoBaL";
  QString expected = golden;
  // Just this one line may differ: "rules" and "global_rules" are both written in either mode. If
  // the searched text no longer occurred in the golden, replace would change nothing and the
  // comparison would fail.
  expected.replace(R"("mode": "rule")", R"("mode": "global")");
  EXPECT_EQ(build(options), expected);
  // An unknown mode is treated as rule mode. The value stays set for the steps below, which
  // therefore still start from the unedited golden text.
  options.mode = "anything";
  EXPECT_EQ(build(options), golden);

  // Selection outside the list falls back to the first tag.
  expected = golden;
  // The x delimiters are needed because the searched text contains a closing parenthesis followed
  // by a quote. Including the "default" key keeps the edit away from the same tag in the outbounds
  // list.
  expected.replace(R"x("default": "香港 01 (2)")x", R"x("default": "香港 01")x");
  EXPECT_EQ(build(options, -1), expected);
  // The list has two nodes, so 2 is the first index past its end.
  EXPECT_EQ(build(options, 2), expected);

  // Port 0 writes neither controller key, an empty secret only the address.
  const QString controller = QStringLiteral("  \"external_controller\": \"127.0.0.1:47001\",\n");
  const QString secret = QStringLiteral("  \"secret\": \"0123456789abcdef0123456789abcdef\",\n");
  // The secret is still set at this point, which shows that port 0 alone suppresses both keys.
  options.ctlPort = 0;
  expected = golden;
  expected.remove(controller).remove(secret);
  EXPECT_EQ(build(options), expected);
  options.ctlPort = 47001;
  options.ctlSecret.clear();
  expected = golden;
  expected.remove(secret);
  EXPECT_EQ(build(options), expected);

  // No guard, no "tun" block; no offset, no "clock_offset_ms".
  options = goldenOptions();
  options.winDnsGuard.reset();
  expected = golden;
  // "tun" is the last member, so the comma after the member before it has to go as well, and the
  // closing brace is put back.
  expected.replace(",\n  \"tun\": {\n    \"dns_guard\": false\n  }\n}", "\n}");
  EXPECT_EQ(build(options), expected);
  expected = golden;
  expected.remove("  \"clock_offset_ms\": -3000,\n");
  // Calls buildMulti directly because the lambda above always passes -3000.
  EXPECT_EQ(KernelConfig::buildMulti(goldenNodes(), 1, 0, "/rules", goldenOptions()), expected);
}

// The configuration text writes outbounds without a tree; each must read
// byte for byte as the serializer writes the tree outboundFor gives, for
// every scheme and for values that need escaping or are not ASCII.
TEST(KernelConfigTest, BuildMultiWritesOutboundsAsTheirTrees) {
  // The links carry percent escapes that decode to awkward characters: %22 is a quote, %5C a
  // backslash, and %0A, %01 and %7F are control characters. Names matter too, since they become
  // tags: one has a quote and a backslash, one a lone surrogate, which has no valid UTF-8 form.
  // ALPN lists with empty entries and the mieru port range cover the array and optional fields.
  const QList<ProxyNode> nodes = {
      {"q\"uo\\te", "anytls://p%22w%5C%0A%01%7F@a.example:443?alpn=h2,,%22h3%22"},
      {"plain", "anytls://pw@a.example:443"},
      {QStringLiteral("香港 🇭🇰"), "trojan://p%E2%82%AC%09w@t.example:443?sni=%F0%9F%98%80"},
      {QString(QChar(0xD800)) + "lone", "trojan://pw@t.example:1?sni=%1F"},
      {"v", "vless://id@v.example:443?security=reality&type=grpc&serviceName=s%22v&pbk=P"
            "&sid=ab&alpn=h2,%20http/1.1&insecure=1&packetEncoding=none"},
      {"v2", "vless://id@v.example:443?alpn=,%20,"},
      {"m", vmess(R"({"add":"m.example","port":-5,"id":"u\u0002\"","aid":"0x10",)"
                  R"("net":"ws","path":"/\u00e9","alpn":"h2,x\\y","tls":"tls"})")},
      {"s", "ss://" + b64("aes-256-gcm:p\"\x1fw\xc3\xa9@s.example:8388")},
      {"mi", "mierus://a:b@m.example?port=2000-2010&protocol=TCP&multiplexing=MULTIPLEXING_LOW"},
  };
  const QString built = KernelConfig::buildMulti(nodes, 0, 0, "");
  // Parsing also proves that the hand-written text is valid JSON. An ordered tree is required, as
  // a sorted one would lose the key order that the final comparison depends on.
  ordered_json document = ordered_json::parse(built.toStdString());
  // The same call that supplies tags to the builder, so any difference found below lies in the
  // writing of the outbounds and not in the naming.
  const QStringList tags = KernelConfig::tagsFor(nodes);
  ordered_json expected = ordered_json::array();
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    expected.push_back(KernelConfig::outboundFor(nodes[i].link, tags[i]));
  }
  // Assigning to an existing key keeps its place in the ordered document, so "outbounds" stays
  // first.
  document["outbounds"] = expected;
  // Dumps with a 2-space indent and with non-ASCII text left as UTF-8, the layout buildMulti
  // promises. The replace handler puts a replacement character in place of invalid UTF-8, where
  // the default strict handler would throw. As the whole document is dumped again, the layout of
  // the other members is compared too.
  EXPECT_EQ(built.toStdString(),
            document.dump(2, ' ', false, ordered_json::error_handler_t::replace));
}

// The list holds two links that cannot be built, separated by a good one, and they fail with
// different messages, so the message shows which of them stopped the build.
TEST(KernelConfigTest, BuildMultiFailsOnTheFirstBadNode) {
  QList<ProxyNode> nodes = goldenNodes();
  // Index 1 places it between the two good nodes, so a valid first outbound does not keep the
  // build from failing.
  nodes.insert(1, ProxyNode{"bad", "hysteria2://pw@h.example:443"});
  nodes.append(ProxyNode{"bad too", "mierus://x"});
  try {
    KernelConfig::buildMulti(nodes, 0, 0, "/rules");
    // Reached only if buildMulti returns: one bad node must fail the whole build, not be left out
    // of the configuration.
    ADD_FAILURE() << "no failure";
  } catch (const KernelConfigError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("暂不支持的协议: hysteria2"));
  }
}

}  // namespace
}  // namespace tarnwick::app

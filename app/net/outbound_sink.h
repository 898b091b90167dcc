#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "app/base/json_text.h"

namespace tarnwick::app {

// Where an outbound's members go, in the order they are given: a JSON tree,
// or straight into the configuration text, which then needs no tree per
// server. No outbound gives a member twice.
class OutboundSink {
 public:
  virtual ~OutboundSink() = default;
  virtual void text(const char* key, const QString& value) = 0;
  virtual void ascii(const char* key, const char* value) = 0;
  virtual void integer(const char* key, qint64 value) = 0;
  virtual void boolean(const char* key, bool value) = 0;
  virtual void list(const char* key, const QStringList& values) = 0;
};

class TreeSink final : public OutboundSink {
 public:
  // Room for the most an outbound has (vless with reality and ALPN): the
  // members of an ordered_json object sit in a vector whose elements are
  // copied, not moved, when it grows.
  TreeSink() { out_.get_ref<nlohmann::ordered_json::object_t&>().reserve(24); }
  void text(const char* key, const QString& value) override { out_[key] = json_text::utf8(value); }
  void ascii(const char* key, const char* value) override { out_[key] = value; }
  void integer(const char* key, qint64 value) override { out_[key] = value; }
  void boolean(const char* key, bool value) override { out_[key] = value; }
  void list(const char* key, const QStringList& values) override {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QString& value : values) list.push_back(json_text::utf8(value));
    out_[key] = std::move(list);
  }
  nlohmann::ordered_json take() { return std::move(out_); }

 private:
  nlohmann::ordered_json out_ = nlohmann::ordered_json::object();
};

}  // namespace tarnwick::app

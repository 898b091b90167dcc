#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick::app {

// The envelope that brand configurations may travel in: "VXCFG1." followed
// by base64 of the JSON's UTF-8 bytes XORed with the envelope key. It keeps
// casual readers and naive text filters out of the configuration; it is not
// encryption, and brand configurations never hold secrets.
//
// The key is a build setting (TARNWICK_BRAND_ENVELOPE_KEY, 26 ASCII
// characters) shared by the application and tools/brand_envelope.
class BrandEnvelope {
 public:
  static constexpr char kPrefix[] = "VXCFG1.";
  static constexpr int kKeyLength = 26;

  // The JSON text inside `text`: plain JSON (starting with "{") is returned
  // trimmed; otherwise the envelope is opened, with or without its prefix.
  // When the envelope does not open (bad base64 or bad UTF-8), the trimmed
  // input comes back unchanged and the JSON reading that follows fails.
  static QString decode(const QString& text);

  // "VXCFG1." + the envelope of `json`'s UTF-8 bytes.
  static QString encode(const QString& json);

  // The built-in key.
  static QByteArray key();
};

}  // namespace tarnwick::app

#pragma once
// Reads the [HTTP] and [HTTPS] tables of the configuration; a wrong value throws
// EConfigurationError naming the file and the key.
#include <filesystem>
#include <optional>
#include <string>

#include <toml++/toml.h>

#include "platform/http/ListenerSettings.h"

namespace corvalis::host {

struct THttpsSettings {
  int Port = 8443;
  std::filesystem::path Certificate;    // PEM, the chain
  std::filesystem::path PrivateKey;     // PEM
  std::string StrictTransportSecurity;  // the header's value on every HTTPS reply; none when empty
};

struct THttpSections {
  bool HttpEnabled = true;
  std::optional<THttpsSettings> Https;
};

// [HTTP]: Enabled, KeepAlive, IdleTimeoutSeconds, MaxRequestsPerConnection, Compression,
// TrustedProxies (all but the first into `listener`). [HTTPS]: Port, Certificate, PrivateKey, all
// three required; paths relative to the file; StrictTransportSecurity optional (a header value
// naming max-age).
THttpSections ReadHttpSections(const toml::table& root, const std::filesystem::path& file,
                               http::TListenerSettings& listener);

}  // namespace corvalis::host

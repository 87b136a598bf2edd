#pragma once
// What the headless service tells its log about itself: the start line, the keys a reload
// changed, where it listens. Never a secret: database passwords, account hashes and key files'
// contents are not named, only the keys that changed.
#include <string>
#include <vector>

#include "host/Configuration.h"
#include "platform/http/HttpListener.h"

namespace corvalis::host {

// The database as an operator names it: "SQLite /var/lib/x.db", "PG corvalis on db:5432 as ws".
std::string DatabaseText(const db::ConnectionParams& params);

// "http://0.0.0.0:8080/, http://[::]:8080/" for the bindings of one kind (`tls`); empty when none.
std::string ListenText(const std::vector<http::THttpListener::TBinding>& bindings, bool tls);

// "corvalis-ws (CorvalisWS) 1.0.0 (commit abc) started: PID 12, configuration /etc/x.toml, database ...,
// listening on http://0.0.0.0:8080/, ..."
std::string StartLine(const TConfiguration& configuration, const std::vector<http::THttpListener::TBinding>& bindings);

// Every key whose value differs (a section as a whole where its keys are the database layer's,
// and RemoteAccounts), named "Section.Key", in the schema's order.
std::vector<std::string> ChangedKeys(const TConfiguration& was, const TConfiguration& next);

}  // namespace corvalis::host

#pragma once
// Calls whose reply is kept (the fiscal reference tables, rpc/ReplyCache.h) answered apart from
// the web modules: when every client starts at once and asks for the same table, the callers
// are served from the kept reply on the listener's check threads instead of each taking one of
// the 32 web modules (and being refused with 500 once they are all taken).
//
// The answer is the REST dispatcher's own (TDSRESTWebDispatcher::AnswerKept): the same session,
// credential and authorization steps with the same refusals, the same bytes and headers, and
// compressed as the listener compresses a dispatched reply. A call whose reply is not kept now
// (not made yet, being made, the data's state unknown) goes on to dispatch as before, and so does
// every other request. The next gate (the operator's paths, the credential checks) is asked
// first; a password check it asks for runs before the answer, on the same check thread.
//
// The answer runs on a check thread, never on an I/O thread: it may wait for the session store
// and for the look at the data's state (a round trip to PostgreSQL).
#include <functional>
#include <memory>

#include "platform/http/RequestGate.h"
#include "platform/rpc/RestDispatcher.h"

namespace corvalis::server {

class TKeptReplyGate final : public http::TRequestGate, public std::enable_shared_from_this<TKeptReplyGate> {
public:
  // `dispatcher`: attached to the same parts as the web modules' dispatchers (it routes every
  // path under /datasnap). `compression`: whether the listener gzips dispatched replies now; any
  // thread may call it.
  TKeptReplyGate(std::shared_ptr<const http::TRequestGate> next, rpc::TDSRESTWebDispatcher dispatcher,
                 std::function<bool()> compression);

  http::TAdmission Admit(const http::TWebRequest& request) const override;

private:
  std::optional<http::TWebResponse> Answer(const http::TWebRequest& request) const;

  std::shared_ptr<const http::TRequestGate> FNext;
  const rpc::TDSRESTWebDispatcher FDispatcher;
  const std::function<bool()> FCompression;
};

}  // namespace corvalis::server

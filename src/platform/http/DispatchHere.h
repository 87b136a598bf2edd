#pragma once
// TDispatchHere: a place for a dispatch on the I/O thread that read its request. While a
// dispatch place is free and nothing waits for one, the request is answered without a
// hand-off to a worker thread and back (two thread switches, a quarter of a small call's
// time). At most all I/O threads but one are inside a dispatch, so the I/O of every other
// connection goes on while one waits on the database.
//
// Threading: made and destroyed on an I/O thread, around the dispatch it allows; the count
// it keeps is atomic. Nothing throws.
#include "platform/http/ListenerRuntime.h"

namespace corvalis::http {

class TDispatchHere {
public:
  explicit TDispatchHere(THttpListener::Runtime& runtime)
      : FRuntime(runtime), FTaken(runtime.DispatchingHere.fetch_add(1) + 1 < runtime.IoThreadCount) {}
  ~TDispatchHere() { FRuntime.DispatchingHere.fetch_sub(1); }
  TDispatchHere(const TDispatchHere&) = delete;
  TDispatchHere& operator=(const TDispatchHere&) = delete;
  explicit operator bool() const { return FTaken; }

private:
  THttpListener::Runtime& FRuntime;
  const bool FTaken;
};

}  // namespace corvalis::http

/*
 * Publishes the two service classes on the method server, each with a factory that builds a fresh
 * instance from the database settings. Methods are added one by one with their parameter names
 * and, for some, the roles allowed; a body limit and the shared reply cache are attached
 * afterwards to entries already in the method lists.
 */
#include "server/ServerMethods.h"

#include "services/CorvalisFiscal.h"
#include "services/CorvalisWS.h"
#include "services/FiscalDataState.h"

namespace corvalis::server {

using rpc::AddMethod;
using rpc::RoleAuth;
using services::TCorvalisFiscal;
using services::TCorvalisWS;

template <class T>
std::function<std::shared_ptr<void>()> Invocation(const db::ConnectionParams& database) {
  // The settings are captured by value, so the factory stays valid after the caller's reference is
  // gone. The shared_ptr<void> still destroys the instance as a T.
  return [database] { return std::static_pointer_cast<void>(std::make_shared<T>(database)); };
}

void RegisterServerMethods(rpc::TDSServer& server, const db::ConnectionParams& database,
                           const rpc::TReplyCacheSettings& replyCache) {
  auto& DSServerClass1 =
      server.AddServerClass("TCorvalisWS", rpc::TDSLifeCycle::Invocation, Invocation<TCorvalisWS>(database));
  AddMethod(DSServerClass1, &TCorvalisWS::EchoString, "EchoString", {"Value"}, RoleAuth("admin"));
  AddMethod(DSServerClass1, &TCorvalisWS::ReverseString, "ReverseString", {"Value"});
  AddMethod(DSServerClass1, &TCorvalisWS::GetMenuDesenv, "GetMenuDesenv", {"ModuloID"}, RoleAuth("admin,desenv"));
  AddMethod(DSServerClass1, &TCorvalisWS::ApplyChanges, "ApplyChanges", {"ADeltaList"});
  // Applies to whichever method was added last, so this line must stay directly after
  // ApplyChanges.
  DSServerClass1.Methods.back().MaxBodyBytes = &TCorvalisWS::MaxApplyChangesBody;

  auto& DSServerClassFiscal =
      server.AddServerClass("TCorvalisFiscal", rpc::TDSLifeCycle::Invocation, Invocation<TCorvalisFiscal>(database));
  AddMethod(DSServerClassFiscal, &TCorvalisFiscal::NCM, "NCM", {"filtro"});
  AddMethod(DSServerClassFiscal, &TCorvalisFiscal::TIPI, "TIPI", {"filtro"});
  AddMethod(DSServerClassFiscal, &TCorvalisFiscal::PlanoReferencial, "PlanoReferencial", {"filtro"});
  AddMethod(DSServerClassFiscal, &TCorvalisFiscal::BeneficioICMS, "BeneficioICMS", {"filtro"});
  AddMethod(DSServerClassFiscal, &TCorvalisFiscal::CodigoANP, "CodigoANP", {"filtro"});
  // Reference tables, read by every client at its start and changed a few times a month.
  auto state = std::make_shared<services::TFiscalDataState>(database, replyCache.TimeToLive.count() > 0);
  // The lambda shares ownership of the state, which therefore lives as long as the cache that asks
  // it.
  auto cache = std::make_shared<rpc::TReplyCache>(replyCache, [state] { return (*state)(); });
  // Must follow the last AddMethod of this class: a method added below the loop would get no
  // cache.
  for (auto& method : DSServerClassFiscal.Methods) method.Cache = cache;
}

}  // namespace corvalis::server

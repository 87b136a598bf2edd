#include "server/ServerMethods.h"

#include "services/CorvalisFiscal.h"
#include "services/CorvalisWS.h"

namespace corvalis::server {

using rpc::AddMethod;
using rpc::RoleAuth;
using services::TCorvalisFiscal;
using services::TCorvalisWS;

template <class T>
std::function<std::shared_ptr<void>()> Invocation(const db::ConnectionParams& database) {
  return [database] { return std::static_pointer_cast<void>(std::make_shared<T>(database)); };
}

void RegisterServerMethods(rpc::TDSServer& server, const db::ConnectionParams& database) {
  auto& DSServerClass1 =
      server.AddServerClass("TCorvalisWS", rpc::TDSLifeCycle::Invocation, Invocation<TCorvalisWS>(database));
  AddMethod(DSServerClass1, &TCorvalisWS::EchoString, "EchoString", {"Value"}, RoleAuth("admin"));
  AddMethod(DSServerClass1, &TCorvalisWS::ReverseString, "ReverseString", {"Value"});
  AddMethod(DSServerClass1, &TCorvalisWS::GetMenuDesenv, "GetMenuDesenv", {"ModuloID"}, RoleAuth("admin,desenv"));
  AddMethod(DSServerClass1, &TCorvalisWS::ApplyChanges, "ApplyChanges", {"ADeltaList"});

  auto& DSServerClassFiscal =
      server.AddServerClass("TCorvalisFiscal", rpc::TDSLifeCycle::Invocation, Invocation<TCorvalisFiscal>(database));
  AddMethod(DSServerClassFiscal, &TCorvalisFiscal::NCM, "NCM", {"filtro"});
  AddMethod(DSServerClassFiscal, &TCorvalisFiscal::TIPI, "TIPI", {"filtro"});
  AddMethod(DSServerClassFiscal, &TCorvalisFiscal::PlanoReferencial, "PlanoReferencial", {"filtro"});
  AddMethod(DSServerClassFiscal, &TCorvalisFiscal::BeneficioICMS, "BeneficioICMS", {"filtro"});
  AddMethod(DSServerClassFiscal, &TCorvalisFiscal::CodigoANP, "CodigoANP", {"filtro"});
}

}  // namespace corvalis::server

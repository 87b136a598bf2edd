/*
 * Describes the server's published methods as an OpenAPI 3.1 document, built as a JSON tree and
 * returned as text. WriteOpenApi walks the class table and has AddGet and AddPost add one path
 * item per call form, while Components supplies the shared parts those items refer to by name.
 * Nodes are built from the leaves up, and each is moved into its parent, so a node must be
 * complete before it is handed over.
 */
#include "platform/rpc/OpenApiWriter.h"

#include <algorithm>
#include <memory>
#include <set>

#include "platform/json/JSONValue.h"
#include "platform/json/JSONWriter.h"
#include "platform/rpc/MethodServer.h"
#include "platform/text/AsciiText.h"

namespace corvalis::rpc {
namespace {

using json::TJSONArray;
using json::TJSONObject;
using json::TJSONValue;
using TObject = std::unique_ptr<TJSONObject>;

constexpr std::string_view kRestPath = "/datasnap/rest/";

TObject Object() { return std::make_unique<TJSONObject>(); }
// The target is only text and is not checked here: it has to name an entry that Components
// creates, or the document has a dangling reference.
std::unique_ptr<TJSONValue> Ref(const std::string& to) {
  auto ref = Object();
  ref->AddPair("$ref", to);
  return ref;
}
std::unique_ptr<TJSONValue> Integer(std::int64_t value) { return std::make_unique<json::TJSONNumber>(value); }
std::unique_ptr<TJSONValue> True() { return std::make_unique<json::TJSONTrue>(); }
std::unique_ptr<TJSONValue> StringList(std::initializer_list<std::string> items) {
  auto list = std::make_unique<TJSONArray>();
  for (const auto& item : items) list->Add(item);
  return list;
}

// {"type":"object","properties":{name:schema},"required":[name]}
TObject ObjectOfOne(const std::string& name, std::unique_ptr<TJSONValue> schema) {
  auto properties = Object();
  properties->AddPair(name, std::move(schema));
  auto object = Object();
  object->AddPair("type", "object")
      .AddPair("properties", std::move(properties))
      .AddPair("required", StringList({name}));
  return object;
}

// {"application/json":{"schema":schema}}
TObject JsonContent(std::unique_ptr<TJSONValue> schema) {
  auto media = Object();
  media->AddPair("schema", std::move(schema));
  auto content = Object();
  content->AddPair("application/json", std::move(media));
  return content;
}

// The JSON Schema of a value of a published type as it travels.
TObject TypeSchema(const std::string& typeName) {
  // The names compared here are the published type names that the parameter and result traits
  // supply, matched exactly, including case.
  auto schema = Object();
  if (typeName == "string") {
    schema->AddPair("type", "string");
  } else if (typeName == "TJSONArray") {
    schema->AddPair("type", "array");
  } else if (typeName == "TFDJSONDataSets" || typeName == "TFDJSONDeltas") {
    schema->AddPair("type", "object");
    schema->AddPair("description", "A " + typeName + " list in its marshalled JSON form");
  } else {
    // No "type" is set, so the schema accepts any value and only the description carries the type
    // name.
    schema->AddPair("description", "Any JSON value (" + typeName + ")");
  }
  return schema;
}

// One parameter that is not text is enough to rule out GET. A method without parameters gives
// false and so keeps its GET form.
bool CalledWithBody(const TDSMethod& method) {
  return std::any_of(method.Parameters.begin(), method.Parameters.end(),
                     [](const TDSParameter& parameter) { return parameter.TypeName != "string"; });
}

// Path parameter names: the declared ones made of [A-Za-z0-9_] and distinct, "arg<n>" otherwise.
std::vector<std::string> PathNames(const std::vector<TDSParameter>& parameters) {
  std::vector<std::string> names;
  std::set<std::string> used;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    std::string name = parameters[i].Name;
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    // The number counts from 1 and follows the position: "Value", "value 2", "Value" become
    // "Value", "arg2", "arg3", the second for its space and the third as a duplicate. The result
    // stays parallel to the parameters, which AddGet indexes together with it.
    if (!plain || used.contains(name)) name = "arg" + std::to_string(i + 1);
    used.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

// Characters of a class or method name that a URL path segment takes as they are.
bool IsUnreservedPath(std::string_view name) {
  // Class and method names go into the paths without escaping, so a name with a slash, a space, a
  // quote or a percent sign must fail here, as must an empty one.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '~';
  });
}

// Gives, for example, "TCorvalisWS.EchoString. Roles: admin"; without roles the text ends after
// the method name.
std::string Describe(const TDSMethod& method) {
  std::string text = method.FullName();
  const auto& roles = method.Roles.AuthorizedRoles;
  if (!roles.empty()) {
    text += ". Roles: ";
    for (std::size_t i = 0; i < roles.size(); ++i) text += (i ? ", " : "") + roles[i];
  }
  return text;
}

std::unique_ptr<TJSONValue> Responses(const TDSMethod& method) {
  auto resultList = Object();
  resultList->AddPair("type", "array");
  // The result travels as the first element of an array. "prefixItems" describes that position
  // only and leaves the array open to further elements; a method without result gets a plain
  // array.
  if (!method.ResultTypeName.empty()) {
    auto items = std::make_unique<TJSONArray>();
    items->Add(TypeSchema(method.ResultTypeName));
    resultList->AddPair("prefixItems", std::move(items));
  }
  auto headers = Object();
  headers->AddPair("Pragma", Ref("#/components/headers/Session"));
  auto ok = Object();
  ok->AddPair("description", "The result")
      .AddPair("headers", std::move(headers))
      .AddPair("content", JsonContent(ObjectOfOne("result", std::move(resultList))));
  auto responses = Object();
  responses->AddPair("200", std::move(ok));
  responses->AddPair("401", Ref("#/components/responses/NoCredentials"));
  responses->AddPair("403", Ref("#/components/responses/Refused"));
  // "default" covers every status not listed, so other failures share the one error shape.
  responses->AddPair("default", Ref("#/components/responses/Error"));
  return responses;
}

TObject Operation(const TDSMethod& method, const std::string& verb) {
  auto operation = Object();
  // The verb is part of the id because a method whose parameters are all text is described twice,
  // and OpenAPI wants each operationId to be unique.
  operation->AddPair("operationId", method.ClassName + "_" + method.MethodName + "_" + verb);
  operation->AddPair("summary", Describe(method));
  // The tag is the class name, the same text WriteOpenApi puts in the tag list, which groups the
  // operations by class.
  operation->AddPair("tags", StringList({method.ClassName}));
  return operation;
}

// For EchoString with one parameter "Value" the path is
// /datasnap/rest/TCorvalisWS/EchoString/{Value}.
void AddGet(TJSONObject& paths, const TDSMethod& method) {
  const auto names = PathNames(method.Parameters);
  std::string path = std::string(kRestPath) + method.ClassName + "/" + method.MethodName;
  auto parameters = std::make_unique<TJSONArray>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The placeholder and the parameter's "name" must be the same text, so both come from
    // names[i].
    path += "/{" + names[i] + "}";
    auto parameter = Object();
    parameter->AddPair("name", names[i]).AddPair("in", "path").AddPair("required", True());
    // The declared name is repeated here because the placeholder may be a substitute such as
    // "arg2".
    parameter->AddPair("description", "\"" + method.Parameters[i].Name + "\" (" + method.Parameters[i].TypeName +
                                          "); the segment null is the null value");
    parameter->AddPair("schema", TypeSchema(method.Parameters[i].TypeName));
    parameters->Add(std::move(parameter));
  }
  auto operation = Operation(method, "get");
  if (parameters->Count() > 0) operation->AddPair("parameters", std::move(parameters));
  operation->AddPair("responses", Responses(method));
  auto item = Object();
  item->AddPair("get", std::move(operation));
  paths.AddPair(path, std::move(item));
}

// Arguments travel by position in "_parameters", so the schemas follow the declared order.
void AddPost(TJSONObject& paths, const TDSMethod& method) {
  auto prefix = std::make_unique<TJSONArray>();
  for (const auto& parameter : method.Parameters) {
    auto schema = TypeSchema(parameter.TypeName);
    // Array elements have no names of their own; the title tells the reader which parameter a
    // position belongs to.
    schema->AddPair("title", parameter.Name);
    prefix->Add(std::move(schema));
  }
  auto list = Object();
  list->AddPair("type", "array");
  // JSON Schema does not allow an empty "prefixItems", so a method without parameters leaves it
  // out.
  if (prefix->Count() > 0) list->AddPair("prefixItems", std::move(prefix));
  // There is an upper bound but no lower one: with three parameters a list of two still fits, as
  // Invoke fills missing arguments with null. Without parameters the bound is 0 and only an empty
  // list fits.
  list->AddPair("maxItems", Integer(static_cast<std::int64_t>(method.Parameters.size())));
  auto body = Object();
  body->AddPair("required", True()).AddPair("content", JsonContent(ObjectOfOne("_parameters", std::move(list))));
  auto operation = Operation(method, "post");
  operation->AddPair("requestBody", std::move(body));
  operation->AddPair("responses", Responses(method));
  auto item = Object();
  item->AddPair("post", std::move(operation));
  // %22 is the double quote in a URL, and FindMethod strips the quotes again. They also make this
  // path differ from the GET path, so the two items do not collide under one key.
  paths.AddPair(std::string(kRestPath) + method.ClassName + "/%22" + method.MethodName + "%22", std::move(item));
}

// The keys set here are the other half of the Ref texts above and of the scheme names in
// WriteOpenApi; renaming one means changing both places.
TObject Components() {
  auto basic = Object();
  basic->AddPair("type", "http").AddPair("scheme", "basic");
  basic->AddPair("description", "An account's user name and password; a call with them opens a session");
  auto session = Object();
  session->AddPair("type", "apiKey").AddPair("in", "header").AddPair("name", "Pragma");
  session->AddPair("description", "dssession=<id>: the session that an earlier reply named in its Pragma header");
  auto schemes = Object();
  schemes->AddPair("basic", std::move(basic)).AddPair("session", std::move(session));

  auto sessionSchema = Object();
  // The id runs up to the first comma, so "dssession=abc,dssessionexpires=1200000" matches, while
  // an id containing a comma does not.
  sessionSchema->AddPair("type", "string").AddPair("pattern", "^dssession=[^,]+,dssessionexpires=[0-9]+$");
  auto sessionHeader = Object();
  sessionHeader->AddPair("description", "The session of the call and the milliseconds it has left");
  sessionHeader->AddPair("schema", std::move(sessionSchema));
  auto headers = Object();
  headers->AddPair("Session", std::move(sessionHeader));

  auto errorText = Object();
  errorText->AddPair("type", "string");
  auto schemas = Object();
  // Calls that fail answer with {"error":"text"}, where a successful one has "result".
  schemas->AddPair("Error", ObjectOfOne("error", std::move(errorText)));

  auto errorReply = Object();
  errorReply->AddPair("description", "The call failed")
      .AddPair("content", JsonContent(Ref("#/components/schemas/Error")));
  auto noCredentials = Object();
  noCredentials->AddPair("description", "No session and no user name");
  auto refused = Object();
  refused->AddPair("description", "Wrong credentials, or a role that may not call the method");
  auto responses = Object();
  responses->AddPair("Error", std::move(errorReply))
      .AddPair("NoCredentials", std::move(noCredentials))
      .AddPair("Refused", std::move(refused));

  auto components = Object();
  components->AddPair("securitySchemes", std::move(schemes))
      .AddPair("headers", std::move(headers))
      .AddPair("schemas", std::move(schemas))
      .AddPair("responses", std::move(responses));
  return components;
}

}  // namespace

// A class or method whose name does not suit a path is left out without an error, so the document
// may list less than the server publishes.
std::string WriteOpenApi(const TDSServer& server, const std::string& title, const std::string& version,
                         const std::vector<std::string>& excludeClasses) {
  auto paths = Object();
  std::set<std::string> tags;
  auto tagList = std::make_unique<TJSONArray>();
  // The administrative class is in this table only while the server is started, so the text
  // depends on when this is called.
  for (const TDSServerClass& serverClass : server.Classes()) {
    const bool excluded = std::any_of(excludeClasses.begin(), excludeClasses.end(), [&](const std::string& name) {
      return text::SameTextAscii(name, serverClass.ClassName);
    });
    // Skipping comes before the tag is made, so a class left out leaves no empty group behind.
    if (excluded || !IsUnreservedPath(serverClass.ClassName)) continue;
    auto tag = Object();
    tag->AddPair("name", serverClass.ClassName);
    tagList->Add(std::move(tag));
    for (const TDSMethod& method : serverClass.Methods) {
      if (!IsUnreservedPath(method.MethodName)) continue;  // no URL form a generated client can write
      // A method with only text parameters gets both forms; one with any other parameter gets POST
      // alone.
      if (!CalledWithBody(method)) AddGet(*paths, method);
      AddPost(*paths, method);
    }
  }
  auto info = Object();
  info->AddPair("title", title).AddPair("version", version);
  info->AddPair("description",
                "Remote methods in the DataSnap REST protocol. Replies are {\"result\":[...]} or {\"error\":\"...\"}.");
  auto security = std::make_unique<TJSONArray>();
  // Each scheme gets an object of its own, which in OpenAPI means either one is enough; both in
  // one object would demand both together. The empty array says that no scopes are needed.
  for (const char* scheme : {"basic", "session"}) {
    auto requirement = Object();
    requirement->AddPair(scheme, std::make_unique<TJSONArray>());
    security->Add(std::move(requirement));
  }
  TJSONObject document;
  document.AddPair("openapi", "3.1.0")
      .AddPair("info", std::move(info))
      .AddPair("tags", std::move(tagList))
      .AddPair("paths", std::move(paths))
      .AddPair("components", Components())
      .AddPair("security", std::move(security));
  return json::ToJSON(document);
}

}  // namespace corvalis::rpc

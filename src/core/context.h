// The state of one request, made fresh by the HTTP interface for every request and used only by
// that request's task (a scheduled job keeps its own copy).
#pragma once

#include <memory>
#include <string>

namespace vantry {

class Vantry;
struct User;
struct File;

struct Context {
  // The one central object of the process; it outlives every request.
  vantry::Vantry* Vantry = nullptr;
  // The acting account: a fresh copy read from the users store for this request, the shared
  // default user when authentication is off, none outside the API. Never changed through this
  // pointer: the default user is shared by every request.
  std::shared_ptr<const vantry::User> User;
  // The record of the request path, once the HTTP interface has made it.
  std::shared_ptr<vantry::File> File;
  // The router word of the API path, for instance "resource".
  std::string Router;
};

}  // namespace vantry

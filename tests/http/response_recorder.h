// A ResponseWriter that keeps the whole answer in memory, for handler tests.
#pragma once

#include <string>

#include "http/handler.h"

namespace vantry::http {

class ResponseRecorder : public ResponseWriter {
 public:
  void WriteHeader(int status) override {
    if (status_ != 0) return;
    status_ = status;
    written_headers_ = headers_;
  }
  Status Write(std::string_view data) override {
    if (status_ == 0) WriteHeader(200);
    body_.append(data);
    return {};
  }
  int status() const override { return status_; }

  // The headers as they were when the status was written (later changes are not sent).
  const Headers& sent_headers() const { return status_ != 0 ? written_headers_ : headers_; }
  const std::string& body() const { return body_; }
  // What the client sees: 200 when nothing was written.
  int code() const { return status_ == 0 ? 200 : status_; }

 private:
  int status_ = 0;
  Headers written_headers_;
  std::string body_;
};

// text with the random boundary of a multipart answer (named in the answer's Content-Type) put to
// one fixed text, "BOUNDARY", so that two answers compare.
inline std::string FixedBoundary(std::string text, const Headers& headers) {
  const std::string type = headers.Get("Content-Type");
  const size_t eq = type.find("boundary=");
  if (eq == std::string::npos) return text;
  const std::string boundary = type.substr(eq + 9);
  for (size_t at; (at = text.find(boundary)) != std::string::npos;)
    text.replace(at, boundary.size(), "BOUNDARY");
  return text;
}

}  // namespace vantry::http

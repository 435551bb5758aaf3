// A recording stand-in for the cloud client library libqorva.so, built only with the
// tests. Every call appends one line to the file named by QORVA_STANDIN_RECORD (none:
// nothing is recorded); loading the library records "load <its path>". Answers follow
// the environment, read at each call:
//   QORVA_STANDIN_FAIL_<CALL>        error code of INIT, GET_OPTION, ASK_JSON, UNINIT
//   QORVA_STANDIN_FAIL_SET_OPTION_<n> error code of set_option for option number n
//   QORVA_STANDIN_NO_TEXT            vhcirrane_text gives null
//   QORVA_STANDIN_NULL_CONTEXT       init succeeds with a null context
//   QORVA_STANDIN_NULL_VERSION       the version query succeeds with a null text
//   QORVA_STANDIN_NULL_RESPONSE      ask_json succeeds with a null response
//   QORVA_STANDIN_STATUS, QORVA_STANDIN_ANSWERS, QORVA_STANDIN_ANSWER
//                                    the response's status (0), answer count (1), answer text
// Compiled once; the variants that lack one name link it with a version script that
// keeps that name out of the exported symbols (reporter/CMakeLists.txt).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/qorva/qorva.h"

namespace {

constexpr uint32_t kContextMagic = 0x51435458;   // "QCTX"
constexpr uint32_t kResponseMagic = 0x51525350;  // "QRSP"

struct Context {
  uint32_t magic;
  int id;
};

struct Response {
  vhcirrane_response head;  // first, so the library hands out the head's address
  uint32_t magic;
  int id;
  char* answer;
};

int contextCount = 0;
int responseCount = 0;

void record(const std::string& line) {
  const char* path = std::getenv("QORVA_STANDIN_RECORD");
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

const char* variable(const std::string& name) { return std::getenv(("QORVA_STANDIN_" + name).c_str()); }

int failure(const std::string& name) {
  const char* code = variable("FAIL_" + name);
  return code != nullptr ? std::atoi(code) : 0;
}

uint32_t number(const std::string& name, uint32_t fallback) {
  const char* value = variable(name);
  return value != nullptr ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) : fallback;
}

std::string text(const char* value) { return value != nullptr ? "\"" + std::string(value) + "\"" : "(null)"; }

std::string contextName(const void* context) {
  if (context == nullptr) return "(null)";
  const auto* c = static_cast<const Context*>(context);
  return c->magic == kContextMagic ? "ctx" + std::to_string(c->id) : "(bad context)";
}

__attribute__((constructor)) void recordLoad() {
  Dl_info info{};
  ::dladdr(reinterpret_cast<void*>(&recordLoad), &info);
  record(std::string("load ") + (info.dli_fname != nullptr ? info.dli_fname : "?"));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int vhcirrane_init(void** context) {
  const int code = failure("INIT");
  record("init " + std::to_string(code));
  if (code != 0) return code;
  if (variable("NULL_CONTEXT") != nullptr) {
    *context = nullptr;
    return 0;
  }
  auto* c = static_cast<Context*>(std::malloc(sizeof(Context)));
  if (c == nullptr) return 12;
  *c = {kContextMagic, ++contextCount};
  *context = c;
  return 0;
}

__attribute__((visibility("default"))) int vhcirrane_uninit(void* context) {
  record("uninit " + contextName(context));
  if (context != nullptr && static_cast<Context*>(context)->magic == kContextMagic) {
    static_cast<Context*>(context)->magic = 0;
    std::free(context);
  }
  return failure("UNINIT");
}

__attribute__((visibility("default"))) int vhcirrane_ask_json(void* context, const vhcirrane_request* request,
                                                              vhcirrane_response** response) {
  const std::string preset = *response == nullptr ? "null" : "set";
  record("ask_json " + contextName(context) + " " + text(request->service) + " " + std::to_string(request->timeout_ms) +
         " " + std::to_string(request->priority) + " " + std::to_string(request->length) + " " +
         std::to_string(request->flags) + " response:" + preset);
  record("request " + std::string(static_cast<const char*>(request->data), request->length));
  if (const int code = failure("ASK_JSON")) return code;
  if (variable("NULL_RESPONSE") != nullptr) {
    *response = nullptr;
    return 0;
  }
  const char* answer = variable("ANSWER");
  const std::string answerText = answer != nullptr ? answer : R"({"result":true})";
  auto* r = static_cast<Response*>(std::malloc(sizeof(Response)));
  if (r == nullptr) return 12;
  r->answer = static_cast<char*>(std::malloc(answerText.size() + 1));
  std::memcpy(r->answer, answerText.c_str(), answerText.size() + 1);
  r->head = {number("STATUS", 0), number("ANSWERS", 1), r->answer, static_cast<uint32_t>(answerText.size())};
  r->magic = kResponseMagic;
  r->id = ++responseCount;
  *response = &r->head;
  return 0;
}

__attribute__((visibility("default"))) void vhcirrane_free_response(vhcirrane_response* response) {
  auto* r = reinterpret_cast<Response*>(response);
  if (r == nullptr || r->magic != kResponseMagic) {
    record(r == nullptr ? "free_response (null)" : "free_response (bad response)");
    return;
  }
  record("free_response resp" + std::to_string(r->id));
  r->magic = 0;
  std::free(r->answer);
  std::free(r);
}

__attribute__((visibility("default"))) const char* vhcirrane_text(int code) {
  record("text " + std::to_string(code));
  if (variable("NO_TEXT") != nullptr) return nullptr;
  // A plain static buffer: thread_local storage with a destructor would keep the
  // library from ever being unloaded.
  static char description[40];
  std::snprintf(description, sizeof description, "stand-in error %d", code);
  return description;
}

__attribute__((visibility("default"))) int vhcirrane_set_option(void* context, uint32_t option, ...) {
  va_list args;
  va_start(args, option);
  std::string values;
  switch (option) {
    case VHCIRRANE_OPT_USE_SSL:
      values = std::to_string(va_arg(args, int));
      break;
    case VHCIRRANE_OPT_PROXY:
      for (int i = 0; i < 3; ++i) values += (i > 0 ? " " : "") + text(va_arg(args, const char*));
      break;
    default:
      values = text(va_arg(args, const char*));
      break;
  }
  va_end(args);
  record("set_option " + contextName(context) + " " + std::to_string(option) + " " + values);
  return failure("SET_OPTION_" + std::to_string(option));
}

__attribute__((visibility("default"))) int vhcirrane_get_option(void* context, uint32_t option, ...) {
  va_list args;
  va_start(args, option);
  const char** out = va_arg(args, const char**);
  va_end(args);
  const int code = failure("GET_OPTION");
  record("get_option " + contextName(context) + " " + std::to_string(option) + " " + std::to_string(code));
  if (code != 0) return code;
  *out = variable("NULL_VERSION") != nullptr ? nullptr : "stand-in 1.0";
  return 0;
}

#define VHCIRRANE_DEFINE_OTHER(name)                                    \
  __attribute__((visibility("default"))) int name(void* context, ...) { \
    (void)context;                                                      \
    record(#name);                                                      \
    return 95;                                                          \
  }
VHCIRRANE_ENTRIES(VHCIRRANE_SKIP, VHCIRRANE_DEFINE_OTHER)

}  // extern "C"

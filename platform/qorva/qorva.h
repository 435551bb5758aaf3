/* The cloud client library libqorva.so as vhaur uses it: process-wide options, a
 * context, one blocking JSON request and its response. The library exports the 36
 * entries of VHCIRRANE_ENTRIES; vhaur calls seven of them (declared with their
 * prototypes below) and accepts a library only when all 36 resolve. Every integer
 * result is 0 for success, anything else an error code that vhcirrane_text names. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Option numbers. */
#define VHCIRRANE_OPT_USE_SSL 1u                 /* int: 1 to speak TLS */
#define VHCIRRANE_OPT_SERVER_NAME 6u             /* const char*: the service's host name */
#define VHCIRRANE_OPT_PROXY 12u                  /* three const char*: host:port, user, password; or three nulls */
#define VHCIRRANE_OPT_CLIENT_ID 13u              /* const char*: the client identifier */
#define VHCIRRANE_OPT_VERSION_STRING 0x80000000u /* get_option: const char**, the library's version */

/* One request to a service, passed to vhcirrane_ask_json. */
typedef struct vhcirrane_request {
  const char* service; /* NUL-terminated service name */
  uint32_t timeout_ms; /* vhaur passes 10000 */
  uint32_t priority;   /* vhaur passes 1 */
  const void* data;    /* the request bytes */
  uint32_t length;     /* their number */
  uint32_t flags;      /* vhaur passes 0 */
} vhcirrane_request;

/* The head of a response; the library's own content may follow it. */
typedef struct vhcirrane_response {
  uint32_t status;        /* 0 when the service accepted the request */
  uint32_t no_of_a;       /* number of answers */
  const void* answer;     /* the answer bytes */
  uint32_t answer_length; /* their number */
} vhcirrane_response;

int vhcirrane_init(void** context);
int vhcirrane_uninit(void* context);
int vhcirrane_ask_json(void* context, const vhcirrane_request* request, vhcirrane_response** response);
void vhcirrane_free_response(vhcirrane_response* response);
const char* vhcirrane_text(int code);
/* A null context sets a process-wide option; the option's values follow its number. */
int vhcirrane_set_option(void* context, uint32_t option, ...);
int vhcirrane_get_option(void* context, uint32_t option, ...);

/* Every exported entry, in the library's order: USED is applied to each entry declared
 * above, OTHER to each one that vhaur only requires to be present. */
// clang-format off
#define VHCIRRANE_ENTRIES(USED, OTHER)                                                      \
  USED(vhcirrane_init) USED(vhcirrane_uninit) OTHER(vhcirrane_push_info) OTHER(vhcirrane_push_json) \
  OTHER(vhcirrane_push_bin) OTHER(vhcirrane_ask) USED(vhcirrane_ask_json) OTHER(vhcirrane_ask_bin) \
  OTHER(vhcirrane_ask_async) OTHER(vhcirrane_ask_json_async) OTHER(vhcirrane_ask_bin_async)    \
  USED(vhcirrane_free_response) USED(vhcirrane_text) USED(vhcirrane_set_option)               \
  OTHER(vhcirrane_set_optionv) USED(vhcirrane_get_option) OTHER(vhcirrane_dup_option)         \
  OTHER(vhcirrane_free_option) OTHER(vhcirrane_file_upload) OTHER(vhcirrane_file_upload_async) \
  OTHER(vhcirrane_mem_upload) OTHER(vhcirrane_mem_upload_async) OTHER(vhcirrane_json_alloc)    \
  OTHER(vhcirrane_json_free) OTHER(vhcirrane_json_object) OTHER(vhcirrane_json_path)           \
  OTHER(vhcirrane_json_foreach) OTHER(vhcirrane_json_array_at) OTHER(vhcirrane_json_array_size) \
  OTHER(vhcirrane_json_string) OTHER(vhcirrane_json_long) OTHER(vhcirrane_json_real)           \
  OTHER(vhcirrane_json_type_of) OTHER(connect_register) OTHER(vhcirrane_gen_upload)            \
  OTHER(vhcirrane_gen_upload_async)
// clang-format on

/* The entries vhaur does not call, with a generic prototype of this header's own. */
#define VHCIRRANE_DECLARE_OTHER(name) int name(void* context, ...);
#define VHCIRRANE_SKIP(name)
VHCIRRANE_ENTRIES(VHCIRRANE_SKIP, VHCIRRANE_DECLARE_OTHER)

#ifdef __cplusplus
}
#endif

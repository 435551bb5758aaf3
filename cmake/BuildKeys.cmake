# Values supplied by the installation: the settings-store key, the default key of
# encoded secrets, the reporter's client id and API key, and the public key that
# verifies the integrity manifest. Each is read from a file
# outside the repository named by a cache variable. Without one, a clearly marked
# development value is derived here (never committed); VH_RELEASE makes that an error.
# The bytes end up in a generated source file only, never on a compiler command line.

set(VH_STORE_KEY_FILE "" CACHE FILEPATH "File holding the 32-byte settings-store key (raw bytes)")
set(VH_ENCODER_KEY_FILE "" CACHE FILEPATH "File holding the 56-byte default key of encoded secrets (raw bytes)")
set(VH_CLIENT_ID_FILE "" CACHE FILEPATH "File holding the reporter's client id (36-character UUID)")
set(VH_API_KEY_FILE "" CACHE FILEPATH "File holding the reporter's API key (36-character UUID)")
set(VH_INTEGRITY_KEY_FILE "" CACHE FILEPATH
    "PEM file holding the 4096-bit RSA public key that verifies the integrity manifest")

# The host name of the cloud service the reporter delivers to; the development
# default cannot resolve.
set(VH_DEFAULT_CLOUD_SERVER "telemetry.velmora.invalid" CACHE STRING "Host name of the reporter's cloud service")
if(VH_RELEASE AND VH_DEFAULT_CLOUD_SERVER MATCHES "\\.invalid$")
  message(FATAL_ERROR "VH_DEFAULT_CLOUD_SERVER must be given for a release build")
endif()

set(VH_KEYS_DEVELOPMENT FALSE)

# Reads <file> into a C array initialiser in <out>, checking that it holds <length> bytes.
function(vh_key_bytes var file length dev_seed out)
  if(file)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${var}: ${file} does not exist")
    endif()
    file(READ "${file}" hex HEX)
  elseif(VH_RELEASE)
    message(FATAL_ERROR "${var} must be given for a release build")
  else()
    # Development value: a digest of a fixed marker text, stretched to the length.
    set(hex "")
    set(counter 0)
    string(LENGTH "${hex}" have)
    math(EXPR want "${length} * 2")
    while(have LESS want)
      string(SHA512 block "velmora development key ${dev_seed} ${counter}")
      string(APPEND hex "${block}")
      math(EXPR counter "${counter} + 1")
      string(LENGTH "${hex}" have)
    endwhile()
    string(SUBSTRING "${hex}" 0 ${want} hex)
    set(VH_KEYS_DEVELOPMENT TRUE PARENT_SCOPE)
  endif()
  string(LENGTH "${hex}" hexlen)
  math(EXPR bytes "${hexlen} / 2")
  if(NOT bytes EQUAL length)
    message(FATAL_ERROR "${var}: ${file} holds ${bytes} bytes, expected ${length}")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," init "${hex}")
  set(${out} "${init}" PARENT_SCOPE)
endfunction()

# Like vh_key_bytes for a text in UUID form (8-4-4-4-12 hexadecimal digits).
function(vh_key_uuid var file dev_seed out)
  if(file)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${var}: ${file} does not exist")
    endif()
    file(READ "${file}" text)
    string(STRIP "${text}" text)
  elseif(VH_RELEASE)
    message(FATAL_ERROR "${var} must be given for a release build")
  else()
    string(UUID text NAMESPACE 6ba7b810-9dad-11d1-80b4-00c04fd430c8
           NAME "velmora development ${dev_seed}" TYPE SHA1)
    set(VH_KEYS_DEVELOPMENT TRUE PARENT_SCOPE)
  endif()
  # CMake's regular expressions have no counted repetition: spell the groups out.
  set(h "[0-9A-Fa-f]")
  string(REPEAT "${h}" 4 h4)
  if(NOT text MATCHES "^${h4}${h4}-${h4}-${h4}-${h4}-${h4}${h4}${h4}$")
    message(FATAL_ERROR "${var}: expected 36 characters in UUID form")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The integrity-verification public key: a PEM file checked with the openssl command
# line. CMake cannot make an RSA key, so the development value is a key pair that the
# openssl command line generates once per build tree; only its public half is kept.
function(vh_integrity_key file out)
  find_program(VH_OPENSSL_PROGRAM openssl REQUIRED)
  if(file)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "VH_INTEGRITY_KEY_FILE: ${file} does not exist")
    endif()
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  elseif(VH_RELEASE)
    message(FATAL_ERROR "VH_INTEGRITY_KEY_FILE must be given for a release build")
  else()
    set(file "${PROJECT_BINARY_DIR}/generated/integrity_development_key.pem")
    if(NOT EXISTS "${file}")
      file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/generated")
      execute_process(
        COMMAND "${VH_OPENSSL_PROGRAM}" genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:4096
        COMMAND "${VH_OPENSSL_PROGRAM}" pkey -pubout -out "${file}"
        RESULTS_VARIABLE results ERROR_VARIABLE errors)
      if(NOT results MATCHES "^0;0$")
        file(REMOVE "${file}")
        message(FATAL_ERROR "could not generate the development integrity key: ${errors}")
      endif()
    endif()
    set(VH_KEYS_DEVELOPMENT TRUE PARENT_SCOPE)
  endif()
  execute_process(COMMAND "${VH_OPENSSL_PROGRAM}" pkey -pubin -in "${file}" -noout -text
                  RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_QUIET)
  if(NOT result EQUAL 0 OR NOT text MATCHES "Public-Key: \\(4096 bit\\)" OR NOT text MATCHES "Modulus:")
    message(FATAL_ERROR "VH_INTEGRITY_KEY_FILE: ${file} is not a 4096-bit RSA public key in PEM form")
  endif()
  file(READ "${file}" pem)
  if(pem MATCHES "\\)vhkey\"")
    message(FATAL_ERROR "VH_INTEGRITY_KEY_FILE: unexpected text in ${file}")
  endif()
  set(${out} "${pem}" PARENT_SCOPE)
endfunction()

vh_key_bytes(VH_STORE_KEY_FILE "${VH_STORE_KEY_FILE}" 32 store VH_STORE_KEY_INIT)
vh_key_bytes(VH_ENCODER_KEY_FILE "${VH_ENCODER_KEY_FILE}" 56 encoder VH_ENCODER_KEY_INIT)
vh_key_uuid(VH_CLIENT_ID_FILE "${VH_CLIENT_ID_FILE}" client-id VH_CLIENT_ID)
vh_key_uuid(VH_API_KEY_FILE "${VH_API_KEY_FILE}" api-key VH_API_KEY)
vh_integrity_key("${VH_INTEGRITY_KEY_FILE}" VH_INTEGRITY_KEY_PEM)
if(VH_KEYS_DEVELOPMENT)
  message(STATUS "Using development values for the installation-supplied keys")
  set(VH_KEYS_ARE_DEVELOPMENT true)
else()
  set(VH_KEYS_ARE_DEVELOPMENT false)
endif()

# The domain-name suffix shared by the host names of the maker's cloud console: an
# address under it is the cloud console, any other an on-premises one.
set(VH_CLOUD_CONSOLE_DOMAIN_SUFFIX ".console.velmora.invalid" CACHE STRING
    "Domain-name suffix of the cloud console's host names, beginning with a dot")
if(NOT VH_CLOUD_CONSOLE_DOMAIN_SUFFIX MATCHES "^\\.[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "VH_CLOUD_CONSOLE_DOMAIN_SUFFIX: expected a domain name beginning with a dot")
endif()

set(VH_BUILD_KEYS_SOURCE "${PROJECT_BINARY_DIR}/generated/build_keys_values.cpp")
configure_file("${PROJECT_SOURCE_DIR}/agent/crypto/build_keys_values.cpp.in" "${VH_BUILD_KEYS_SOURCE}" @ONLY)

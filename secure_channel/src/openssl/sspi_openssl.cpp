// The security package operations on OpenSSL 3. Each context is an SSL object between two
// memory BIOs, so a handshake step is exactly a token exchange: complete records go in
// one at a time, whatever the library wants to send comes out as the output token, and
// the bytes behind the last record it needed are handed back as extra.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "openssl/cert_context.h"
#include "platform/socket.h"
#include "platform/trace.h"
#include "secure_channel/record_format.h"
#include "secure_channel/sspi.h"

namespace sc {
namespace {

constexpr uintptr_t kCredentialTag = 0x43524544;  // marks the second word of a credential
constexpr uintptr_t kContextTag = 0x43545854;     // and of a context

struct Credential {
  ~Credential() { SSL_CTX_free(ctx); }
  SSL_CTX* ctx = nullptr;
  bool inbound = false;
  std::vector<Certificate> certificates;
};

// Where the record operations of an established context read and write: the library
// reads the record being decrypted straight from the caller's bytes, and writes the
// record being encrypted straight into the caller's header, data and trailer buffers,
// one after the other. Outside an operation it reads nothing, and what it writes (an
// answer to a message after the handshake) is dropped, as it was never sent before.
struct RecordWindow {
  const uint8_t* source = nullptr;
  std::size_t sourceLength = 0;
  std::size_t sourceRead = 0;
  struct Part {
    uint8_t* bytes = nullptr;
    std::size_t room = 0;
    std::size_t used = 0;
  };
  Part parts[3];
  int partCount = 0;
  bool overran = false;  // the library wrote more than the parts hold
};

struct Context {
  ~Context() { SSL_free(ssl); }
  std::mutex lock;  // one record operation at a time: an SSL object is not shared safely
  SSL* ssl = nullptr;
  BIO* input = nullptr;   // owned by ssl; a memory buffer while handshaking, then the window
  BIO* output = nullptr;  // owned by ssl; likewise
  RecordWindow window;
  bool server = false;
  bool established = false;
  bool started = false;
  std::shared_ptr<Credential> credential;
  // A step that stopped for client credentials is repeated on the same bytes; these many
  // of them had been taken already.
  bool awaitingCredentials = false;
  bool credentialsAsked = false;
  std::size_t consumedBeforeCredentials = 0;
  SecPkgContext_StreamSizes sizes;
};

class Registry {
 public:
  template <typename T>
  SecHandle Add(std::shared_ptr<T> object, std::map<uintptr_t, std::shared_ptr<T>>& table, uintptr_t tag) {
    std::lock_guard<std::mutex> guard(mutex_);
    uintptr_t id = ++next_;
    table[id] = std::move(object);
    return SecHandle{id, tag};
  }
  std::shared_ptr<Credential> FindCredential(const CredHandle* handle) {
    return Find(handle, credentials_, kCredentialTag);
  }
  std::shared_ptr<Context> FindContext(const CtxtHandle* handle) { return Find(handle, contexts_, kContextTag); }
  bool RemoveCredential(const CredHandle* handle) { return Remove(handle, credentials_, kCredentialTag); }
  bool RemoveContext(const CtxtHandle* handle) { return Remove(handle, contexts_, kContextTag); }
  CredHandle AddCredential(std::shared_ptr<Credential> credential) {
    return Add(std::move(credential), credentials_, kCredentialTag);
  }
  CtxtHandle AddContext(std::shared_ptr<Context> context) { return Add(std::move(context), contexts_, kContextTag); }

 private:
  template <typename T>
  std::shared_ptr<T> Find(const SecHandle* handle, std::map<uintptr_t, std::shared_ptr<T>>& table, uintptr_t tag) {
    if (handle == nullptr || handle->dwUpper != tag) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = table.find(handle->dwLower);
    return found == table.end() ? nullptr : found->second;
  }
  template <typename T>
  bool Remove(const SecHandle* handle, std::map<uintptr_t, std::shared_ptr<T>>& table, uintptr_t tag) {
    if (handle == nullptr || handle->dwUpper != tag) return false;
    std::shared_ptr<T> keep;  // destroyed outside the lock
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = table.find(handle->dwLower);
    if (found == table.end()) return false;
    keep = std::move(found->second);
    table.erase(found);
    return true;
  }

  std::mutex mutex_;
  uintptr_t next_ = 0;
  std::map<uintptr_t, std::shared_ptr<Credential>> credentials_;
  std::map<uintptr_t, std::shared_ptr<Context>> contexts_;
};

int ContextIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Asks the caller for client credentials once (the step ends with
// SEC_I_INCOMPLETE_CREDENTIALS); after that whatever the credential holds is sent, or
// no certificate at all.
int ClientCertificateCallback(SSL* ssl, X509** x509, EVP_PKEY** key) {
  auto* context = static_cast<Context*>(SSL_get_ex_data(ssl, ContextIndex()));
  if (context == nullptr) return 0;
  const auto& certificates = context->credential->certificates;
  if (!certificates.empty() && certificates.front()->key != nullptr) {
    X509_up_ref(certificates.front()->x509);
    EVP_PKEY_up_ref(certificates.front()->key);
    *x509 = certificates.front()->x509;
    *key = certificates.front()->key;
    return 1;
  }
  if (context->credentialsAsked) return 0;
  context->credentialsAsked = true;
  return -1;
}

// Certificates are judged by the caller (manual validation); the library only collects them.
int AcceptAnyPeer(int, X509_STORE_CTX*) { return 1; }

void VersionRange(uint32_t protocols, int* lowest, int* highest) {
  struct Row {
    uint32_t bits;
    int version;
  };
  static const Row rows[] = {{SP_PROT_TLS1_SERVER | SP_PROT_TLS1_CLIENT, TLS1_VERSION},
                             {SP_PROT_TLS1_1_SERVER | SP_PROT_TLS1_1_CLIENT, TLS1_1_VERSION},
                             {SP_PROT_TLS1_2_SERVER | SP_PROT_TLS1_2_CLIENT, TLS1_2_VERSION},
                             {SP_PROT_TLS1_3_SERVER | SP_PROT_TLS1_3_CLIENT, TLS1_3_VERSION}};
  *lowest = 0;
  *highest = 0;
  for (const Row& row : rows) {
    if ((protocols & row.bits) == 0) continue;
    if (*lowest == 0) *lowest = row.version;
    *highest = row.version;
  }
}

SECURITY_STATUS MapHandshakeError() {
  unsigned long error = ERR_peek_last_error();
  int reason = ERR_GET_REASON(error);
  ERR_clear_error();
  switch (reason) {
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_NO_CIPHERS_AVAILABLE:
      return SEC_E_ALGORITHM_MISMATCH;
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_WRONG_VERSION_NUMBER:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
      return SEC_E_UNSUPPORTED_FUNCTION;
    case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
      return SEC_E_DECRYPT_FAILURE;
    default:
      return SEC_E_ILLEGAL_MESSAGE;
  }
}

// Everything the library wrote, in one allocation the caller frees with FreeContextBuffer.
void TakeOutput(Context& context, SecBuffer* token) {
  int pending = static_cast<int>(BIO_ctrl_pending(context.output));
  if (token == nullptr) {
    BIO_reset(context.output);
    return;
  }
  token->cbBuffer = 0;
  token->pvBuffer = nullptr;
  if (pending <= 0) return;
  void* block = std::malloc(static_cast<std::size_t>(pending));
  if (block == nullptr) {
    BIO_reset(context.output);
    return;
  }
  int read = BIO_read(context.output, block, pending);
  token->pvBuffer = block;
  token->cbBuffer = read > 0 ? static_cast<uint32_t>(read) : 0;
}

void ComputeStreamSizes(Context& context) {
  SecPkgContext_StreamSizes sizes;
  sizes.cbMaximumMessage = SSL3_RT_MAX_PLAIN_LENGTH;
  sizes.cBuffers = 4;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(context.ssl);
  int version = SSL_version(context.ssl);
  sizes.cbHeader = SSL3_RT_HEADER_LENGTH;
  if (version == TLS1_3_VERSION) {
    sizes.cbTrailer = 16 + 1;  // tag and inner content type
    sizes.cbBlockSize = 16;
  } else if (cipher != nullptr && SSL_CIPHER_is_aead(cipher)) {
    int nid = SSL_CIPHER_get_cipher_nid(cipher);
    bool chacha = nid == NID_chacha20_poly1305;
    sizes.cbHeader += chacha ? 0 : 8;  // explicit nonce of GCM and CCM
    sizes.cbTrailer = 16;
    sizes.cbBlockSize = 16;
  } else if (cipher != nullptr) {
    const EVP_CIPHER* evp = EVP_get_cipherbynid(SSL_CIPHER_get_cipher_nid(cipher));
    const EVP_MD* digest = EVP_get_digestbynid(SSL_CIPHER_get_digest_nid(cipher));
    int block = evp != nullptr ? EVP_CIPHER_get_block_size(evp) : 16;
    int mac = digest != nullptr ? EVP_MD_get_size(digest) : 48;
    sizes.cbHeader += version >= TLS1_1_VERSION ? static_cast<uint32_t>(block) : 0;
    sizes.cbTrailer = static_cast<uint32_t>(mac + block);
    sizes.cbBlockSize = static_cast<uint32_t>(block);
  }
  context.sizes = sizes;
}

int WindowRead(BIO* bio, char* out, int size) {
  BIO_clear_retry_flags(bio);
  auto* window = static_cast<RecordWindow*>(BIO_get_data(bio));
  const std::size_t left = window->sourceLength - window->sourceRead;
  if (left == 0 || size <= 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  const std::size_t count = std::min(left, static_cast<std::size_t>(size));
  std::memcpy(out, window->source + window->sourceRead, count);
  window->sourceRead += count;
  return static_cast<int>(count);
}

int WindowWrite(BIO* bio, const char* in, int size) {
  BIO_clear_retry_flags(bio);
  auto* window = static_cast<RecordWindow*>(BIO_get_data(bio));
  if (size <= 0) return 0;
  auto left = static_cast<std::size_t>(size);
  const auto* bytes = reinterpret_cast<const uint8_t*>(in);
  for (int i = 0; i < window->partCount && left > 0; ++i) {
    RecordWindow::Part& part = window->parts[i];
    const std::size_t count = std::min(left, part.room - part.used);
    if (count == 0) continue;
    std::memcpy(part.bytes + part.used, bytes, count);
    part.used += count;
    bytes += count;
    left -= count;
  }
  if (window->partCount > 0 && left > 0) window->overran = true;
  return size;
}

long WindowControl(BIO* bio, int command, long, void*) {
  auto* window = static_cast<RecordWindow*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_PENDING:
      return static_cast<long>(window->sourceLength - window->sourceRead);
    case BIO_CTRL_EOF:
      return window->sourceRead == window->sourceLength ? 1 : 0;
    default:
      return 0;
  }
}

int WindowCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Null when the library cannot make the method.
const BIO_METHOD* WindowMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "record window");
    if (made == nullptr) return made;
    BIO_meth_set_read(made, WindowRead);
    BIO_meth_set_write(made, WindowWrite);
    BIO_meth_set_ctrl(made, WindowControl);
    BIO_meth_set_create(made, WindowCreate);
    return made;
  }();
  return method;
}

// Once established, the context reads and writes its records through the window. False
// when the library cannot make the window's BIOs.
bool OpenWindow(Context& context) {
  const BIO_METHOD* method = WindowMethod();
  if (method == nullptr) return false;
  BIO* input = BIO_new(method);
  BIO* output = BIO_new(method);
  if (input == nullptr || output == nullptr) {
    BIO_free(input);
    BIO_free(output);
    ERR_clear_error();
    return false;
  }
  BIO_set_data(input, &context.window);
  BIO_set_data(output, &context.window);
  SSL_set_bio(context.ssl, input, output);  // frees the memory buffers
  context.input = input;
  context.output = output;
  return true;
}

// A new context between two memory BIOs, in the role of the step that opens it: a server
// that asks for client certificates, or a client that names the server it wants. Null
// when the library cannot make one.
std::shared_ptr<Context> NewContext(bool server, std::shared_ptr<Credential> credential, const char* targetName,
                                    uint32_t contextReq) {
  auto context = std::make_shared<Context>();
  context->server = server;
  context->credential = std::move(credential);
  context->ssl = SSL_new(context->credential->ctx);
  context->input = BIO_new(BIO_s_mem());
  context->output = BIO_new(BIO_s_mem());
  if (context->ssl == nullptr || context->input == nullptr || context->output == nullptr) {
    BIO_free(context->input);
    BIO_free(context->output);
    ERR_clear_error();
    return nullptr;
  }
  BIO_set_mem_eof_return(context->input, -1);
  SSL_set_bio(context->ssl, context->input, context->output);
  SSL_set_ex_data(context->ssl, ContextIndex(), context.get());
  if (server) {
    SSL_set_accept_state(context->ssl);
    if ((contextReq & ASC_REQ_MUTUAL_AUTH) != 0) SSL_set_verify(context->ssl, SSL_VERIFY_PEER, AcceptAnyPeer);
  } else {
    SSL_set_connect_state(context->ssl);
    uint32_t address = 0;
    // A server name is sent only for host names: the extension carries no addresses.
    if (targetName != nullptr && *targetName != '\0' && !platform::net::ParseAddress(targetName, &address)) {
      SSL_ctrl(context->ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(targetName));
    }
  }
  return context;
}

// The output token of a step, emptied, with the return flags cleared; null when the caller
// gave no output buffer.
SecBuffer* ClearStepOutputs(SecBufferDesc* output, uint32_t* contextAttr) {
  if (contextAttr != nullptr) *contextAttr = 0;
  SecBuffer* token = output != nullptr && output->cBuffers > 0 ? &output->pBuffers[0] : nullptr;
  if (token != nullptr) {
    token->cbBuffer = 0;
    token->pvBuffer = nullptr;
  }
  return token;
}

// The token bytes a step is handed, and the buffer that gets back those behind the last
// record it took.
struct StepInput {
  const uint8_t* bytes = nullptr;
  std::size_t count = 0;
  SecBuffer* extra = nullptr;
};

StepInput ReadStepInput(const SecBufferDesc* input) {
  StepInput in;
  if (input != nullptr && input->cBuffers > 0 && input->pBuffers[0].BufferType == SECBUFFER_TOKEN) {
    in.bytes = static_cast<const uint8_t*>(input->pBuffers[0].pvBuffer);
    in.count = in.bytes != nullptr ? input->pBuffers[0].cbBuffer : 0;
    if (input->cBuffers > 1) in.extra = &input->pBuffers[1];
  }
  return in;
}

// Where a step starts in its bytes, and whether the library is called before any record
// goes in: on a client's first step (the client speaks first), and on the repeat of a step
// that stopped for credentials, which starts where that one stopped.
struct ResumePoint {
  std::size_t offset = 0;
  bool callFirst = false;
};

ResumePoint Resume(Context& context, std::size_t count) {
  ResumePoint point;
  if (context.awaitingCredentials) {
    context.awaitingCredentials = false;
    point.offset = std::min(context.consumedBeforeCredentials, count);
    point.callFirst = true;
  } else if (!context.server && !context.started) {
    point.callFirst = true;
  }
  context.started = true;
  return point;
}

// How far the library got with the bytes of one step.
enum class Progress {
  kFinished,          // the handshake is complete
  kWantsBytes,        // every whole record is taken; what is left ends inside one
  kWantsCredentials,  // it stopped to ask the caller for a client certificate
  kFailed,
};

struct StepProgress {
  Progress progress = Progress::kWantsBytes;
  SECURITY_STATUS failure = SEC_E_OK;  // with kFailed
  std::size_t offset = 0;              // the bytes taken so far
};

Progress CallHandshake(Context& context, SECURITY_STATUS* failure) {
  int result = SSL_do_handshake(context.ssl);
  if (result == 1) return Progress::kFinished;
  int error = SSL_get_error(context.ssl, result);
  if (error == SSL_ERROR_WANT_X509_LOOKUP) return Progress::kWantsCredentials;
  if (error == SSL_ERROR_WANT_READ) return Progress::kWantsBytes;
  *failure = MapHandshakeError();
  return Progress::kFailed;
}

// Hands the whole records of the bytes to the library one at a time, each followed by a
// call of its handshake, until it finishes, fails or stops, or the whole records run out.
StepProgress FeedRecords(Context& context, const StepInput& in, ResumePoint from) {
  StepProgress step;
  step.offset = from.offset;
  if (from.callFirst) step.progress = CallHandshake(context, &step.failure);
  while (step.progress == Progress::kWantsBytes) {
    long size = TlsRecordSize(in.bytes + step.offset, in.count - step.offset);
    if (size == 0) break;
    if (size < 0) {
      step.progress = Progress::kFailed;
      step.failure = SEC_E_ILLEGAL_MESSAGE;
      break;
    }
    BIO_write(context.input, in.bytes + step.offset, static_cast<int>(size));
    step.offset += static_cast<std::size_t>(size);
    step.progress = CallHandshake(context, &step.failure);
  }
  return step;
}

// The bytes behind the last record taken go back as extra; none leave it empty.
void HandBackExtra(const StepInput& in, std::size_t offset) {
  if (in.extra == nullptr) return;
  *in.extra = SecBuffer{};
  if (offset < in.count) {
    *in.extra = SecBuffer{static_cast<uint32_t>(in.count - offset), SECBUFFER_EXTRA,
                          const_cast<uint8_t*>(in.bytes + offset)};
  }
}

// The caller chooses a certificate and repeats the step on the same bytes.
SECURITY_STATUS AskForCredentials(Context& context, std::size_t offset, SecBuffer* token) {
  context.awaitingCredentials = true;
  context.consumedBeforeCredentials = offset;
  TakeOutput(context, token);
  return SEC_I_INCOMPLETE_CREDENTIALS;
}

// The library's alert goes out only to a caller that asked for extended errors.
SECURITY_STATUS Refuse(Context& context, SECURITY_STATUS failure, uint32_t contextReq, SecBuffer* token,
                       uint32_t* contextAttr) {
  ERR_clear_error();
  uint32_t extendedFlag = context.server ? ASC_REQ_EXTENDED_ERROR : ISC_REQ_EXTENDED_ERROR;
  if ((contextReq & extendedFlag) != 0 && BIO_ctrl_pending(context.output) > 0) {
    TakeOutput(context, token);
    if (contextAttr != nullptr) *contextAttr |= context.server ? ASC_RET_EXTENDED_ERROR : ISC_RET_EXTENDED_ERROR;
  } else {
    BIO_reset(context.output);
  }
  return failure;
}

SECURITY_STATUS Establish(Context& context, const StepInput& in, std::size_t offset, SecBuffer* token) {
  TakeOutput(context, token);
  if (!OpenWindow(context)) {
    // The last flight is not handed out: the handshake fails here.
    if (token != nullptr) {
      std::free(token->pvBuffer);
      *token = SecBuffer{0, token->BufferType, nullptr};
    }
    return SEC_E_INTERNAL_ERROR;
  }
  context.established = true;
  ComputeStreamSizes(context);
  HandBackExtra(in, offset);
  return SEC_E_OK;
}

// The handshake goes on with the caller's next bytes. A step that took no record and has
// nothing to send was handed bytes that end inside a record.
SECURITY_STATUS AskForMore(Context& context, const StepInput& in, std::size_t startOffset, std::size_t offset,
                           SecBuffer* token) {
  TakeOutput(context, token);
  bool produced = token != nullptr && token->cbBuffer > 0;
  if (offset == startOffset && !produced) {
    if (in.extra != nullptr) *in.extra = SecBuffer{0, SECBUFFER_MISSING, nullptr};
    return SEC_E_INCOMPLETE_MESSAGE;
  }
  HandBackExtra(in, offset);
  return SEC_I_CONTINUE_NEEDED;
}

// One handshake step of a context that is not yet established, on the bytes it is handed.
SECURITY_STATUS TakeHandshakeBytes(Context& context, uint32_t contextReq, const StepInput& in, SecBuffer* token,
                                   uint32_t* contextAttr) {
  const ResumePoint from = Resume(context, in.count);
  const StepProgress step = FeedRecords(context, in, from);
  switch (step.progress) {
    case Progress::kFinished:
      return Establish(context, in, step.offset, token);
    case Progress::kWantsCredentials:
      return AskForCredentials(context, step.offset, token);
    case Progress::kFailed:
      return Refuse(context, step.failure, contextReq, token, contextAttr);
    case Progress::kWantsBytes:
      break;
  }
  return AskForMore(context, in, from.offset, step.offset, token);
}

class OpenSslSecurityTable final : public SecurityFunctionTable {
 public:
  SECURITY_STATUS AcquireCredentialsHandle(const char* package, uint32_t credentialUse,
                                           const SchannelCred& authData, CredHandle* handle) override {
    if (handle == nullptr || package == nullptr || std::strcmp(package, kUnifiedSecurityPackage) != 0) {
      return SEC_E_INVALID_PARAMETER;  // unknown package
    }
    if (authData.dwVersion != SCHANNEL_CRED_VERSION) return SEC_E_INVALID_PARAMETER;
    bool inbound = credentialUse == SECPKG_CRED_INBOUND;
    if (!inbound && credentialUse != SECPKG_CRED_OUTBOUND) return SEC_E_INVALID_PARAMETER;
    auto credential = std::make_shared<Credential>();
    credential->inbound = inbound;
    credential->certificates = authData.paCred;
    credential->ctx = SSL_CTX_new(inbound ? TLS_server_method() : TLS_client_method());
    if (credential->ctx == nullptr) {
      ERR_clear_error();
      return SEC_E_INTERNAL_ERROR;
    }
    SSL_CTX* ctx = credential->ctx;
    int lowest = 0;
    int highest = 0;
    VersionRange(authData.grbitEnabledProtocols, &lowest, &highest);
    // The library keeps its own floor (security level): versions below it stay refused
    // even when they are asked for.
    if (SSL_CTX_set_min_proto_version(ctx, lowest) != 1 || SSL_CTX_set_max_proto_version(ctx, highest) != 1) {
      ERR_clear_error();
      return SEC_E_ALGORITHM_MISMATCH;
    }
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    if (inbound) {
      if (authData.paCred.empty() || !authData.paCred.front() || authData.paCred.front()->key == nullptr) {
        return SEC_E_NO_CREDENTIALS;
      }
      const Certificate& certificate = authData.paCred.front();
      if (SSL_CTX_use_certificate(ctx, certificate->x509) != 1 ||
          SSL_CTX_use_PrivateKey(ctx, certificate->key) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        ERR_clear_error();
        return SEC_E_UNKNOWN_CREDENTIALS;
      }
      // Client certificates, when asked for, are those of the authority that issued ours.
      STACK_OF(X509_NAME)* issuers = sk_X509_NAME_new_null();
      X509_NAME* issuer = X509_NAME_dup(X509_get_issuer_name(certificate->x509));
      if (issuers != nullptr && issuer != nullptr && sk_X509_NAME_push(issuers, issuer) > 0) {
        SSL_CTX_set_client_CA_list(ctx, issuers);
      } else {
        X509_NAME_free(issuer);
        sk_X509_NAME_free(issuers);
      }
    } else {
      SSL_CTX_set_client_cert_cb(ctx, ClientCertificateCallback);
    }
    *handle = registry_.AddCredential(std::move(credential));
    return SEC_E_OK;
  }

  SECURITY_STATUS FreeCredentialsHandle(CredHandle* handle) override {
    if (!registry_.RemoveCredential(handle)) return SEC_E_INVALID_HANDLE;
    *handle = CredHandle{};
    return SEC_E_OK;
  }

  SECURITY_STATUS InitializeSecurityContext(CredHandle* credential, CtxtHandle* context, const char* targetName,
                                            uint32_t contextReq, uint32_t, uint32_t, SecBufferDesc* input,
                                            uint32_t, CtxtHandle* newContext, SecBufferDesc* output,
                                            uint32_t* contextAttr) override {
    return Step(false, credential, context, targetName, contextReq, input, newContext, output, contextAttr);
  }

  SECURITY_STATUS AcceptSecurityContext(CredHandle* credential, CtxtHandle* context, SecBufferDesc* input,
                                        uint32_t contextReq, uint32_t, CtxtHandle* newContext,
                                        SecBufferDesc* output, uint32_t* contextAttr) override {
    return Step(true, credential, context, nullptr, contextReq, input, newContext, output, contextAttr);
  }

  SECURITY_STATUS DeleteSecurityContext(CtxtHandle* handle) override {
    if (!registry_.RemoveContext(handle)) return SEC_E_INVALID_HANDLE;
    *handle = CtxtHandle{};
    return SEC_E_OK;
  }

  SECURITY_STATUS FreeContextBuffer(void* buffer) override {
    std::free(buffer);
    return SEC_E_OK;
  }

  SECURITY_STATUS QueryStreamSizes(CtxtHandle* handle, SecPkgContext_StreamSizes* sizes) override {
    auto context = registry_.FindContext(handle);
    if (!context || sizes == nullptr) return SEC_E_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(context->lock);
    if (!context->established) return SEC_E_INVALID_HANDLE;
    *sizes = context->sizes;
    return SEC_E_OK;
  }

  SECURITY_STATUS QueryRemoteCertificate(CtxtHandle* handle, Certificate* certificate) override {
    auto context = registry_.FindContext(handle);
    if (!context || certificate == nullptr) return SEC_E_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(context->lock);
    X509* peer = SSL_get1_peer_certificate(context->ssl);
    if (peer == nullptr) return SEC_E_NO_CREDENTIALS;
    auto wrapped = std::make_shared<CertContext>();
    wrapped->x509 = peer;
    if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(context->ssl)) {
      for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* link = sk_X509_value(chain, i);
        if (X509_cmp(link, peer) != 0) wrapped->chain.push_back(WrapCertificate(link));
      }
    }
    *certificate = std::move(wrapped);
    return SEC_E_OK;
  }

  SECURITY_STATUS QueryIssuerList(CtxtHandle* handle, std::vector<std::vector<uint8_t>>* issuers) override {
    auto context = registry_.FindContext(handle);
    if (!context || issuers == nullptr) return SEC_E_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(context->lock);
    issuers->clear();
    STACK_OF(X509_NAME)* names = SSL_get_client_CA_list(context->ssl);
    for (int i = 0; names != nullptr && i < sk_X509_NAME_num(names); ++i) {
      unsigned char* der = nullptr;
      int length = i2d_X509_NAME(sk_X509_NAME_value(names, i), &der);
      if (length > 0) issuers->emplace_back(der, der + length);
      OPENSSL_free(der);
    }
    return SEC_E_OK;
  }

  SECURITY_STATUS QueryConnectionInfo(CtxtHandle* handle, SecPkgContext_ConnectionInfo* info) override {
    auto context = registry_.FindContext(handle);
    if (!context || info == nullptr) return SEC_E_INVALID_HANDLE;
    std::lock_guard<std::mutex> guard(context->lock);
    if (!context->established) return SEC_E_INVALID_HANDLE;
    uint32_t serverBit = 0;
    switch (SSL_version(context->ssl)) {
      case TLS1_VERSION: serverBit = SP_PROT_TLS1_SERVER; break;
      case TLS1_1_VERSION: serverBit = SP_PROT_TLS1_1_SERVER; break;
      case TLS1_2_VERSION: serverBit = SP_PROT_TLS1_2_SERVER; break;
      case TLS1_3_VERSION: serverBit = SP_PROT_TLS1_3_SERVER; break;
      default: break;
    }
    // The client bit of each version is the next one up.
    info->dwProtocol = context->server ? serverBit : serverBit << 1;
    const SSL_CIPHER* cipher = SSL_get_current_cipher(context->ssl);
    info->cipher = cipher != nullptr ? SSL_CIPHER_get_name(cipher) : "";
    return SEC_E_OK;
  }

  SECURITY_STATUS EncryptMessage(CtxtHandle* handle, uint32_t, SecBufferDesc* message, uint32_t) override {
    auto context = registry_.FindContext(handle);
    if (!context) return SEC_E_INVALID_HANDLE;
    if (message == nullptr || message->cBuffers < 3 || message->pBuffers == nullptr) return SEC_E_INVALID_TOKEN;
    SecBuffer& header = message->pBuffers[0];
    SecBuffer& data = message->pBuffers[1];
    SecBuffer& trailer = message->pBuffers[2];
    if (header.BufferType != SECBUFFER_STREAM_HEADER || data.BufferType != SECBUFFER_DATA ||
        trailer.BufferType != SECBUFFER_STREAM_TRAILER) {
      return SEC_E_INVALID_TOKEN;
    }
    std::lock_guard<std::mutex> guard(context->lock);
    if (!context->established) return SEC_E_INVALID_HANDLE;
    const SecPkgContext_StreamSizes& sizes = context->sizes;
    if (data.cbBuffer > sizes.cbMaximumMessage || header.cbBuffer < sizes.cbHeader ||
        trailer.cbBuffer < sizes.cbTrailer || (data.cbBuffer > 0 && data.pvBuffer == nullptr)) {
      return SEC_E_BUFFER_TOO_SMALL;
    }
    // The library encrypts the data into its own record buffer before it writes the
    // record, so the record may land over the data it was made from.
    RecordWindow& window = context->window;
    window.parts[0] = RecordWindow::Part{static_cast<uint8_t*>(header.pvBuffer), sizes.cbHeader, 0};
    window.parts[1] = RecordWindow::Part{static_cast<uint8_t*>(data.pvBuffer), data.cbBuffer, 0};
    window.parts[2] = RecordWindow::Part{static_cast<uint8_t*>(trailer.pvBuffer), trailer.cbBuffer, 0};
    window.partCount = 3;
    window.overran = false;
    int written = data.cbBuffer > 0 ? SSL_write(context->ssl, data.pvBuffer, static_cast<int>(data.cbBuffer)) : 0;
    window.partCount = 0;
    if (written != static_cast<int>(data.cbBuffer) || data.cbBuffer == 0) {
      ERR_clear_error();
      return SEC_E_INTERNAL_ERROR;
    }
    if (window.overran || window.parts[0].used != sizes.cbHeader || window.parts[1].used != data.cbBuffer) {
      return SEC_E_INTERNAL_ERROR;
    }
    header.cbBuffer = sizes.cbHeader;
    trailer.cbBuffer = static_cast<uint32_t>(window.parts[2].used);
    return SEC_E_OK;
  }

  SECURITY_STATUS DecryptMessage(CtxtHandle* handle, SecBufferDesc* message, uint32_t, uint32_t*) override {
    auto context = registry_.FindContext(handle);
    if (!context) return SEC_E_INVALID_HANDLE;
    if (message == nullptr || message->cBuffers < 4 || message->pBuffers == nullptr) return SEC_E_INVALID_TOKEN;
    SecBuffer* buffers = message->pBuffers;
    if (buffers[0].BufferType != SECBUFFER_DATA || (buffers[0].cbBuffer > 0 && buffers[0].pvBuffer == nullptr)) {
      return SEC_E_INVALID_TOKEN;
    }
    auto* bytes = static_cast<uint8_t*>(buffers[0].pvBuffer);
    std::size_t count = buffers[0].cbBuffer;
    std::lock_guard<std::mutex> guard(context->lock);
    if (!context->established) return SEC_E_INVALID_HANDLE;
    long size = TlsRecordSize(bytes, count);
    if (size < 0) return SEC_E_INVALID_TOKEN;
    if (size == 0) {
      buffers[1].BufferType = SECBUFFER_MISSING;
      buffers[1].cbBuffer = 0;
      return SEC_E_INCOMPLETE_MESSAGE;
    }
    std::size_t recordLength = static_cast<std::size_t>(size);
    uint8_t contentType = bytes[0];
    // The library reads the whole record into its own buffer before it decrypts, so the
    // plaintext may go straight over the record. It goes to the record's start, where a
    // caller that opens the record in its receive buffer wants it; the header and the
    // trailer buffers describe what is left of the record behind it.
    const std::size_t headerLength = std::min<std::size_t>(context->sizes.cbHeader, recordLength);
    uint8_t* plain = bytes;
    const std::size_t room = recordLength - headerLength;
    RecordWindow& window = context->window;
    window.source = bytes;
    window.sourceLength = recordLength;
    window.sourceRead = 0;
    // A record with no room behind its header holds no plaintext; the library is asked
    // for one byte all the same, so that it reads and judges the record.
    int read = SSL_read(context->ssl, plain, static_cast<int>(std::max<std::size_t>(room, 1)));
    window.source = nullptr;
    window.sourceLength = 0;
    window.sourceRead = 0;
    SECURITY_STATUS status = SEC_E_OK;
    std::size_t plainLength = 0;
    if (read > 0 && static_cast<std::size_t>(read) <= room) {
      plainLength = static_cast<std::size_t>(read);
    } else if (read > 0) {
      status = SEC_E_DECRYPT_FAILURE;
    } else {
      int error = SSL_get_error(context->ssl, read);
      if (error == SSL_ERROR_ZERO_RETURN) {
        status = SEC_I_CONTEXT_EXPIRED;
      } else if (error == SSL_ERROR_WANT_READ) {
        // A whole record gave no data: a handshake message (renegotiation or post-handshake
        // request) or an alert or empty record the library dealt with itself.
        status = contentType == kContentHandshake ? SEC_I_RENEGOTIATE : SEC_E_OK;
      } else {
        status = SEC_E_DECRYPT_FAILURE;
      }
      // Cleared only here: a read that succeeded left nothing behind.
      ERR_clear_error();
    }
    buffers[0] = SecBuffer{static_cast<uint32_t>(headerLength), SECBUFFER_STREAM_HEADER, bytes + plainLength};
    buffers[1] = SecBuffer{static_cast<uint32_t>(plainLength), SECBUFFER_DATA, bytes};
    buffers[2] = SecBuffer{static_cast<uint32_t>(recordLength - headerLength - plainLength), SECBUFFER_STREAM_TRAILER,
                           bytes + plainLength + headerLength};
    buffers[3] = count > recordLength
                     ? SecBuffer{static_cast<uint32_t>(count - recordLength), SECBUFFER_EXTRA, bytes + recordLength}
                     : SecBuffer{};
    if (status == SEC_E_DECRYPT_FAILURE) {
      buffers[1] = SecBuffer{};
      buffers[2] = SecBuffer{};
    }
    return status;
  }

 private:
  SECURITY_STATUS Step(bool server, CredHandle* credentialHandle, CtxtHandle* contextHandle, const char* targetName,
                       uint32_t contextReq, SecBufferDesc* input, CtxtHandle* newContext, SecBufferDesc* output,
                       uint32_t* contextAttr) {
    SecBuffer* token = ClearStepOutputs(output, contextAttr);
    auto credential = registry_.FindCredential(credentialHandle);
    if (!credential || credential->inbound != server) return SEC_E_INVALID_HANDLE;
    std::shared_ptr<Context> context;
    SECURITY_STATUS status =
        OpenContext(server, credential, contextHandle, targetName, contextReq, newContext, &context);
    if (status != SEC_E_OK) return status;

    std::lock_guard<std::mutex> guard(context->lock);
    if (context->established) return SEC_E_OK;
    // A repeated step may come with a replaced credential (a client certificate chosen).
    context->credential = credential;
    return TakeHandshakeBytes(*context, contextReq, ReadStepInput(input), token, contextAttr);
  }

  // The caller's context, or on a first step a new one, registered in *newContext.
  SECURITY_STATUS OpenContext(bool server, const std::shared_ptr<Credential>& credential, CtxtHandle* contextHandle,
                              const char* targetName, uint32_t contextReq, CtxtHandle* newContext,
                              std::shared_ptr<Context>* context) {
    if (contextHandle != nullptr && contextHandle->IsSet()) {
      *context = registry_.FindContext(contextHandle);
      return *context && (*context)->server == server ? SEC_E_OK : SEC_E_INVALID_HANDLE;
    }
    if (newContext == nullptr) return SEC_E_INVALID_PARAMETER;
    *context = NewContext(server, credential, targetName, contextReq);
    if (!*context) return SEC_E_INTERNAL_ERROR;
    *newContext = registry_.AddContext(*context);
    return SEC_E_OK;
  }

  Registry registry_;
};

}  // namespace

SecurityFunctionTable* InitSecurityInterface(int* lastError) {
  static std::once_flag once;
  static std::atomic<SecurityFunctionTable*> table{nullptr};
  static int initError = 0;
  std::call_once(once, [] {
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr) != 1) {
      initError = static_cast<int>(ERR_get_error() & 0x7FFFFFFF);
      if (initError == 0) initError = 1;
      std::printf("Error 0x%x reading security interface.\n", static_cast<unsigned>(initError));
      std::fflush(stdout);
      return;
    }
    // Lives as long as the process: contexts may be released by static destructors.
    static OpenSslSecurityTable instance;
    table.store(&instance);
  });
  SecurityFunctionTable* result = table.load();
  if (result == nullptr && lastError != nullptr) *lastError = initError;
  return result;
}

}  // namespace sc

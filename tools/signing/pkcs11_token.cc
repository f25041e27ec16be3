/*
 * Reaches an Ed25519 key inside a PKCS#11 token through a module loaded at run time.
 * tokenSession::open loads the module, starts it, finds the one token with the wanted label, opens
 * a session and logs in if a PIN is given; generating, reading the public key and signing then
 * work through that session. The state struct holds the function table, the session handle and
 * flags for what has been started, and its destructor undoes just that, also when open fails
 * halfway. Keys are looked up by label on each call, and module return codes become messages
 * through returnValueName.
 */
#include "pkcs11_token.h"

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <string.h>  // explicit_bzero

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "arguments.h"

namespace orvo::tool {
namespace {

// The two ways a token may name the Ed25519 curve in CKA_EC_PARAMS: the RFC 8410 object
// identifier 1.3.101.112, which SoftHSM writes for imported keys, and the printable string
// "edwards25519", which other tools send. Generation tries them in this order.
constexpr std::array<std::uint8_t, 5> kEd25519Oid = {0x06, 0x03, 0x2B, 0x65, 0x70};
// Both encodings are compared with the token's attribute as a whole, so the leading bytes before
// the letters belong to the value.
constexpr std::array<std::uint8_t, 14> kEd25519Name = {0x13, 0x0C, 'e', 'd', 'w', 'a', 'r', 'd',
                                                      's', '2', '5', '5', '1', '9'};

// Gives the symbolic name of a return code, or its number in hexadecimal when the table lacks it:
// 0x80000001 becomes "PKCS#11 error 0x80000001".
std::string returnValueName(CK_RV rv) {
    static constexpr std::pair<CK_RV, std::string_view> kNames[] = {
        {CKR_CANCEL, "CKR_CANCEL"},
        {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"},
        {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
        {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
        {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
        {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
        {CKR_ATTRIBUTE_SENSITIVE, "CKR_ATTRIBUTE_SENSITIVE"},
        {CKR_ATTRIBUTE_TYPE_INVALID, "CKR_ATTRIBUTE_TYPE_INVALID"},
        {CKR_ATTRIBUTE_VALUE_INVALID, "CKR_ATTRIBUTE_VALUE_INVALID"},
        {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
        {CKR_DEVICE_MEMORY, "CKR_DEVICE_MEMORY"},
        {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
        {CKR_FUNCTION_NOT_SUPPORTED, "CKR_FUNCTION_NOT_SUPPORTED"},
        {CKR_KEY_HANDLE_INVALID, "CKR_KEY_HANDLE_INVALID"},
        {CKR_KEY_TYPE_INCONSISTENT, "CKR_KEY_TYPE_INCONSISTENT"},
        {CKR_KEY_FUNCTION_NOT_PERMITTED, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
        {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID"},
        {CKR_MECHANISM_PARAM_INVALID, "CKR_MECHANISM_PARAM_INVALID"},
        {CKR_OBJECT_HANDLE_INVALID, "CKR_OBJECT_HANDLE_INVALID"},
        {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
        {CKR_PIN_INVALID, "CKR_PIN_INVALID"},
        {CKR_PIN_LEN_RANGE, "CKR_PIN_LEN_RANGE"},
        {CKR_PIN_EXPIRED, "CKR_PIN_EXPIRED"},
        {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
        {CKR_SESSION_COUNT, "CKR_SESSION_COUNT"},
        {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
        {CKR_SESSION_READ_ONLY, "CKR_SESSION_READ_ONLY"},
        {CKR_TEMPLATE_INCOMPLETE, "CKR_TEMPLATE_INCOMPLETE"},
        {CKR_TEMPLATE_INCONSISTENT, "CKR_TEMPLATE_INCONSISTENT"},
        {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
        {CKR_TOKEN_NOT_RECOGNIZED, "CKR_TOKEN_NOT_RECOGNIZED"},
        {CKR_TOKEN_WRITE_PROTECTED, "CKR_TOKEN_WRITE_PROTECTED"},
        {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
        {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
        {CKR_USER_TYPE_INVALID, "CKR_USER_TYPE_INVALID"},
        {CKR_DOMAIN_PARAMS_INVALID, "CKR_DOMAIN_PARAMS_INVALID"},
        {CKR_CURVE_NOT_SUPPORTED, "CKR_CURVE_NOT_SUPPORTED"},
        {CKR_BUFFER_TOO_SMALL, "CKR_BUFFER_TOO_SMALL"},
        {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
    };
    for (const auto& [value, name] : kNames)
        if (value == rv) return std::string(name);
    char hex[32];
    std::snprintf(hex, sizeof hex, "PKCS#11 error 0x%lx", static_cast<unsigned long>(rv));
    return hex;
}

// A token label is 32 bytes padded with blanks.
std::string labelOf(const CK_UTF8CHAR (&padded)[32]) {
    // The field has no terminating zero, so the length is passed explicitly.
    std::string label(reinterpret_cast<const char*>(padded), sizeof padded);
    // For "release" and 25 blanks the last other character is at 6 and the erasure starts at 7. In
    // an all-blank label nothing is found, and npos + 1 wraps to 0, which empties the string.
    label.erase(label.find_last_not_of(' ') + 1);
    return label;
}

// Stores the pointer and copies nothing, so the value must outlive the module call that uses the
// attribute. The const_cast is needed because the C struct serves for reading and writing alike.
CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const void* value, std::size_t size) {
    return CK_ATTRIBUTE{type, const_cast<void*>(value), static_cast<CK_ULONG>(size)};
}

// Sends the value's own bytes, so its C++ type must be the one PKCS#11 expects for the attribute:
// CK_BBOOL for flags, CK_ULONG types for classes and key types. A plain bool or int could have the
// wrong size.
template <class T>
CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const T& value) {
    return attribute(type, &value, sizeof value);
}

// Text must arrive as a string_view: a std::string would match the template above better and send
// the bytes of the string object instead of its characters.
CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, std::string_view text) {
    return attribute(type, text.data(), text.size());
}

}  // namespace

secretText& secretText::operator=(secretText&& other) noexcept {
    // Without this test, assigning an object to itself would wipe the text it is meant to keep.
    // The old text is wiped before the move, while its buffer still belongs to this object.
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

void secretText::wipe() {
    // explicit_bzero is not optimised away as a plain memset before a clear could be. It has to
    // come first, because clear() sets the size to 0 and nothing would be left to overwrite.
    explicit_bzero(text_.data(), text_.size());
    text_.clear();
}

// What one open session owns. open fills it step by step, and each field below changes from its
// default only when the matching step has succeeded, which is what the destructor relies on.
struct tokenSession::state {
    std::string modulePath;
    std::string tokenLabel;
    CK_FUNCTION_LIST_PTR functions = nullptr;
    bool initialized = false;  // by this process, so finalized by it too
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    bool loggedIn = false;

    // Runs in the reverse order of open: log out, close the session, finalize the module. If the
    // module gave no function table, the three conditions are false and the null pointer is not
    // touched.
    ~state() {
        if (loggedIn) functions->C_Logout(session);
        if (session != CK_INVALID_HANDLE) functions->C_CloseSession(session);
        if (initialized) functions->C_Finalize(nullptr);
        // The module stays loaded: modules register exit handlers of their own (and of the
        // libraries they use) that must still find their code when the process ends.
    }

    std::string tokenName() const { return "token " + quoteForMessage(tokenLabel); }

    Error tokenError(std::string_view action, CK_RV rv) const {
        return fail(tokenName() + " " + std::string(action) + ": " + returnValueName(rv));
    }

    // Returns the handles of all visible objects that match every attribute in the pattern; no
    // match is an empty list, not an error. The pattern is taken by value because the module's
    // interface wants a pointer to non-const.
    Result<std::vector<CK_OBJECT_HANDLE>> find(std::vector<CK_ATTRIBUTE> pattern) {
        CK_RV rv = functions->C_FindObjectsInit(session, pattern.data(), pattern.size());
        if (rv != CKR_OK) return tokenError("could not search its objects", rv);
        std::vector<CK_OBJECT_HANDLE> found;
        for (;;) {
            std::array<CK_OBJECT_HANDLE, 16> batch{};
            CK_ULONG count = 0;
            rv = functions->C_FindObjects(session, batch.data(), batch.size(), &count);
            // A batch of zero marks the end: 20 matches arrive as 16, then 4, then 0.
            if (rv != CKR_OK || count == 0) break;
            found.insert(found.end(), batch.begin(), batch.begin() + count);
        }
        // Called even after a failed search, since a session allows one active search and the next
        // C_FindObjectsInit would otherwise be refused. The search's own error is reported ahead
        // of this one.
        const CK_RV finished = functions->C_FindObjectsFinal(session);
        if (rv != CKR_OK) return tokenError("could not search its objects", rv);
        if (finished != CKR_OK) return tokenError("could not search its objects", finished);
        return found;
    }

    Result<std::vector<std::uint8_t>> read(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
        // With a null buffer the module only reports the attribute's length; the second call then
        // fills a buffer of that size.
        CK_ATTRIBUTE query = attribute(type, nullptr, 0);
        CK_RV rv = functions->C_GetAttributeValue(session, object, &query, 1);
        if (rv != CKR_OK) return tokenError("could not read a key attribute", rv);
        std::vector<std::uint8_t> value(query.ulValueLen);
        query.pValue = value.data();
        rv = functions->C_GetAttributeValue(session, object, &query, 1);
        if (rv != CKR_OK) return tokenError("could not read a key attribute", rv);
        // Keeps just the length reported by the second call, which may be shorter than the first
        // answer.
        value.resize(query.ulValueLen);
        return value;
    }

    // The one key of the class with the label; it must be an Ed25519 key.
    Result<CK_OBJECT_HANDLE> findKey(CK_OBJECT_CLASS keyClass, std::string_view keyLabel) {
        const std::string_view half = keyClass == CKO_PRIVATE_KEY ? "private" : "public";
        const std::string key = "key " + quoteForMessage(keyLabel) + " in " + tokenName();
        auto found = find({attribute(CKA_CLASS, keyClass), attribute(CKA_LABEL, keyLabel)});
        if (!found.ok()) return found.error();
        if (found->empty()) {
            // The public half is looked for first: when it is missing too, no such key exists.
            std::string message = "no " + std::string(keyClass == CKO_PRIVATE_KEY ? "private " : "") + "key labelled " +
                                  quoteForMessage(keyLabel) + " in " + tokenName();
            // Private objects stay hidden until the user logs in, so a missing PIN can look like a
            // missing key.
            if (!loggedIn) message += " (without the PIN only public objects are visible)";
            return fail(message);
        }
        // With two keys under one label the choice would depend on the module's search order, so
        // neither is used.
        if (found->size() > 1)
            return fail(std::to_string(found->size()) + " " + std::string(half) + " keys are labelled " +
                        quoteForMessage(keyLabel) + " in " + tokenName() + "; the signing key needs a label of its own");
        const CK_OBJECT_HANDLE object = found->front();
        auto type = read(object, CKA_KEY_TYPE);
        if (!type.ok()) return type.error();
        CK_KEY_TYPE keyType = 0;
        // The value comes as raw bytes in the module's native integer form. The size is checked
        // before the copy, and memcpy avoids reading an integer from a byte buffer directly.
        if (type->size() != sizeof keyType) return fail(key + " has a malformed key type");
        std::memcpy(&keyType, type->data(), sizeof keyType);
        // Curve parameters are read only from an Edwards key. Asking an RSA key for them would
        // fail with an attribute error and hide the clearer message below.
        auto params = keyType == CKK_EC_EDWARDS ? read(object, CKA_EC_PARAMS) : Result(std::vector<std::uint8_t>{});
        if (!params.ok()) return params.error();
        // The key type alone does not settle it, because Ed448 keys share it; the curve parameters
        // must match one of the two known encodings.
        if (keyType != CKK_EC_EDWARDS || !(std::ranges::equal(*params, kEd25519Oid) || std::ranges::equal(*params, kEd25519Name)))
            return fail(key + " is not an Ed25519 key");
        return object;
    }

    // SoftHSM gives the point raw (imported keys) or as a DER OCTET STRING (generated keys);
    // both forms occur in other tokens too.
    Result<crypto::Ed25519PublicKey> publicPoint(CK_OBJECT_HANDLE object, std::string_view keyLabel) {
        auto point = read(object, CKA_EC_POINT);
        if (!point.ok()) return point.error();
        std::span<const std::uint8_t> bytes(*point);
        // A wrapped point has 34 bytes: the tag 0x04, the length 0x20 (32) and the 32 key bytes.
        // Testing the size first means that a raw 32-byte point which happens to begin with 04 20
        // is left whole.
        if (bytes.size() == 34 && bytes[0] == 0x04 && bytes[1] == 0x20) bytes = bytes.subspan(2);
        crypto::Ed25519PublicKey key{};
        if (bytes.size() != key.size())
            return fail("the public key " + quoteForMessage(keyLabel) + " in " + tokenName() + " has a malformed point");
        std::ranges::copy(bytes, key.begin());
        return key;
    }
};

tokenSession::tokenSession(std::unique_ptr<state> s) : state_(std::move(s)) {}
// Defined here, where state is a complete type, as the unique_ptr needs to delete it.
tokenSession::~tokenSession() = default;

Result<std::unique_ptr<tokenSession>> tokenSession::open(const std::string& modulePath, std::string_view tokenLabel,
                                                         const secretText* pin, bool readWrite) {
    const std::string module = "PKCS#11 module " + quoteForMessage(modulePath);
    // RTLD_NOW makes a module with unresolved symbols fail at once and not in the middle of an
    // operation; RTLD_LOCAL keeps its symbols from being used to resolve those of other libraries.
    void* library = ::dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // Fetched once into a variable, because reading the error also clears it and a second call
        // would return null.
        const char* why = ::dlerror();
        return fail("cannot load " + module + ": " + (why ? escapeForMessage(why) : "unknown error"));
    }
    const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
    if (getFunctionList == nullptr) return fail(quoteForMessage(modulePath) + " is not a PKCS#11 module: it has no C_GetFunctionList");

    // From here on an early return destroys s, which finalizes the module and closes the session
    // as far as they had been started.
    auto s = std::make_unique<state>();
    s->modulePath = modulePath;
    s->tokenLabel = std::string(tokenLabel);
    CK_RV rv = getFunctionList(&s->functions);
    if (rv != CKR_OK || s->functions == nullptr) return fail(module + " gives no function list: " + returnValueName(rv));

    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    rv = s->functions->C_Initialize(&args);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return fail(module + " failed to start: " + returnValueName(rv));
    // If something else in the process had already started the module, the session uses it but
    // leaves finalizing to whoever started it.
    s->initialized = rv == CKR_OK;

    CK_ULONG count = 0;
    // The first call asks only for the number of slots that hold a token, and the second fetches
    // their ids. With a count of 0 the second is skipped.
    rv = s->functions->C_GetSlotList(CK_TRUE, nullptr, &count);
    std::vector<CK_SLOT_ID> slots(count);
    if (rv == CKR_OK && count > 0) rv = s->functions->C_GetSlotList(CK_TRUE, slots.data(), &count);
    if (rv != CKR_OK) return fail(module + " cannot list its tokens: " + returnValueName(rv));
    // A token removed between the two calls lowers the count, so the unused tail is cut off.
    slots.resize(count);

    std::vector<CK_SLOT_ID> matching;
    std::string present;
    for (const CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        // A slot whose token cannot be described or has not been initialised is passed over
        // without failing the whole search.
        if (s->functions->C_GetTokenInfo(slot, &info) != CKR_OK || !(info.flags & CKF_TOKEN_INITIALIZED)) continue;
        const std::string label = labelOf(info.label);
        // The token's label has lost its trailing blanks by now, so a wanted label that ends in a
        // blank cannot match.
        if (label == tokenLabel) matching.push_back(slot);
        present += (present.empty() ? "" : ", ") + quoteForMessage(label);
    }
    if (matching.empty())
        return fail("no token labelled " + quoteForMessage(tokenLabel) + " in " + module +
                    (present.empty() ? "; it has no initialised token" : "; its tokens: " + present));
    // Labels need not be unique across tokens; picking one silently could use the wrong key store.
    if (matching.size() > 1) return fail(std::to_string(matching.size()) + " tokens are labelled " + quoteForMessage(tokenLabel) + " in " + module);

    // PKCS#11 requires the serial flag for every session. Read-write access is requested only on
    // demand; creating a key pair in the token needs it.
    CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    rv = s->functions->C_OpenSession(matching.front(), flags, nullptr, nullptr, &s->session);
    if (rv != CKR_OK) {
        // Makes sure the destructor does not try to close a session that was not opened.
        s->session = CK_INVALID_HANDLE;
        return s->tokenError("could not open a session", rv);
    }
    // A null pin leaves the session without a login, which is enough to read public objects.
    if (pin != nullptr) {
        const std::string_view text = pin->view();
        rv = s->functions->C_Login(s->session, CKU_USER,
                                   reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text.data())), text.size());
        // The message names the token's answer, never what was tried.
        if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return s->tokenError("refused the PIN", rv);
        // Stays false when the user was already logged in, so the destructor does not end a login
        // that this session did not make.
        s->loggedIn = rv == CKR_OK;
    }
    return std::unique_ptr<tokenSession>(new tokenSession(std::move(s)));
}

// Needs a read-write session with the user logged in, because both halves are stored in the token
// and the private one is a private object.
Result<crypto::Ed25519PublicKey> tokenSession::generateEd25519(std::string_view keyLabel) {
    state& s = *state_;
    // Searches by label alone, so an object of another class, such as a certificate, also blocks
    // the name.
    auto taken = s.find({attribute(CKA_LABEL, keyLabel)});
    if (!taken.ok()) return taken.error();
    if (!taken->empty())
        return fail(s.tokenName() + " already holds a key labelled " + quoteForMessage(keyLabel) +
                    "; a label names one key only, choose another");

    // The templates keep the addresses of these constants, so they must stay alive until
    // C_GenerateKeyPair returns.
    const CK_BBOOL yes = CK_TRUE;
    const CK_BBOOL no = CK_FALSE;
    const CK_KEY_TYPE keyType = CKK_EC_EDWARDS;
    CK_MECHANISM mechanism{CKM_EC_EDWARDS_KEY_PAIR_GEN, nullptr, 0};
    CK_RV rv = CKR_OK;
    for (const std::span<const std::uint8_t> curve : {std::span<const std::uint8_t>(kEd25519Oid), std::span<const std::uint8_t>(kEd25519Name)}) {
        // CKA_PRIVATE is false so that the public key can later be read without the PIN.
        std::vector<CK_ATTRIBUTE> publicTemplate = {
            attribute(CKA_KEY_TYPE, keyType), attribute(CKA_TOKEN, yes),  attribute(CKA_PRIVATE, no),
            attribute(CKA_VERIFY, yes),       attribute(CKA_LABEL, keyLabel), attribute(CKA_EC_PARAMS, curve.data(), curve.size())};
        // Sensitive and not extractable: the private value cannot be read out of the token, and
        // the key may sign but not decrypt, unwrap or derive.
        std::vector<CK_ATTRIBUTE> privateTemplate = {
            attribute(CKA_KEY_TYPE, keyType), attribute(CKA_TOKEN, yes),    attribute(CKA_PRIVATE, yes),
            attribute(CKA_SENSITIVE, yes),    attribute(CKA_EXTRACTABLE, no), attribute(CKA_SIGN, yes),
            attribute(CKA_DECRYPT, no),       attribute(CKA_UNWRAP, no),    attribute(CKA_DERIVE, no),
            attribute(CKA_LABEL, keyLabel)};
        CK_OBJECT_HANDLE publicKey = CK_INVALID_HANDLE;
        CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE;
        rv = s.functions->C_GenerateKeyPair(s.session, &mechanism, publicTemplate.data(), publicTemplate.size(),
                                            privateTemplate.data(), privateTemplate.size(), &publicKey, &privateKey);
        // The point is read through the handle just returned, with no search by label.
        if (rv == CKR_OK) return s.publicPoint(publicKey, keyLabel);
        // Only a token that does not know this way of naming the curve gets the other one.
        if (rv != CKR_ATTRIBUTE_VALUE_INVALID && rv != CKR_DOMAIN_PARAMS_INVALID && rv != CKR_CURVE_NOT_SUPPORTED) break;
    }
    // After two attempts this reports the token's answer to the second.
    return s.tokenError("could not generate an Ed25519 key pair", rv);
}

Result<crypto::Ed25519PublicKey> tokenSession::publicKey(std::string_view keyLabel) {
    auto object = state_->findKey(CKO_PUBLIC_KEY, keyLabel);
    if (!object.ok()) return object.error();
    return state_->publicPoint(*object, keyLabel);
}

Result<crypto::Ed25519Signature> tokenSession::sign(std::string_view keyLabel, std::span<const std::uint8_t> message) {
    state& s = *state_;
    auto object = s.findKey(CKO_PRIVATE_KEY, keyLabel);
    if (!object.ok()) return object.error();
    // Without parameters, CKM_EDDSA on an Ed25519 key is plain Ed25519, so the message goes in
    // whole and is not hashed beforehand.
    CK_MECHANISM mechanism{CKM_EDDSA, nullptr, 0};
    const std::string action = "could not sign with key " + quoteForMessage(keyLabel);
    CK_RV rv = s.functions->C_SignInit(s.session, &mechanism, *object);
    if (rv != CKR_OK) return s.tokenError(action, rv);
    crypto::Ed25519Signature signature{};
    // Tells the module the room in the buffer (64 bytes) and comes back as the number of bytes
    // written.
    CK_ULONG length = signature.size();
    rv = s.functions->C_Sign(s.session, const_cast<CK_BYTE_PTR>(message.data()), message.size(), signature.data(), &length);
    if (rv != CKR_OK) return s.tokenError(action, rv);
    // A shorter signature would otherwise pass with zero bytes at its end.
    if (length != signature.size()) return fail(s.tokenName() + " gave a signature of " + std::to_string(length) + " bytes");
    return signature;
}

}  // namespace orvo::tool

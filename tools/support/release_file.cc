/*
 * Turns a TOML file into a releaseFile, or into one error that names the place and key at fault.
 * readReleaseFile parses the text and passes the table to readInto, which finds the four sections
 * and wraps each table, and the top level, in a tableReader. A reader crosses off each key as it
 * is asked for, so finish can report what was never asked for and must run after all the reads.
 * Checks that span several keys, or that need the version and origin parsers, come last, once
 * every value is in place.
 */
#include "release_file.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>

// Errors come back as values, not exceptions, as everywhere else in the tool.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "arguments.h"
#include "local_files.h"
#include "url.h"
#include "version.h"

namespace orvo::tool {
namespace {

constexpr std::size_t kMaxReleaseFileBytes = 1 << 20;

// One table of the file: its keys are taken one by one, and whatever is left is unknown.
class tableReader {
public:
    // Collects every key up front as unread. A null table reads as one without keys, so optional
    // values come back absent and required ones as missing. The table is borrowed and must outlive
    // the reader; the folder is copied.
    tableReader(std::string place, const toml::table* table, const std::filesystem::path& folder)
        : place_(std::move(place)), table_(table), folder_(folder) {
        if (table_ != nullptr)
            for (auto&& [key, value] : *table_) unread_.insert(std::string(key.str()));
    }

    // Three outcomes: an error, an empty optional when the key is absent, or the value. A key that
    // is present but empty or of another type is an error, so it can't pass for an absent one.
    Result<std::optional<std::string>> text(std::string_view key) {
        const toml::node* node = take(key);
        if (node == nullptr) return std::optional<std::string>();
        auto value = textOf(key, *node);
        if (!value.ok()) return value.error();
        if (!*value) return fail(name(key) + ": must be a text that is not empty");
        return value;
    }
    Result<bool> flag(std::string_view key) {
        const toml::node* node = take(key);
        if (node == nullptr) return false;
        if (!node->is_boolean()) return fail(name(key) + ": must be true or false");
        return *node->value<bool>();
    }
    Result<std::string> requiredText(std::string_view key) {
        auto value = text(key);
        if (!value.ok()) return value.error();
        if (!*value) return fail(name(key) + ": missing");
        return std::move(**value);
    }
    // Joins the text to the release file's folder and tidies it by spelling alone, without
    // touching the disk: with folder /work/rel, "../out/a.exe" becomes /work/out/a.exe. An
    // absolute path replaces the folder. Whether the file exists is left to whoever opens it.
    Result<std::optional<std::string>> path(std::string_view key) {
        auto value = text(key);
        if (!value.ok() || !*value) return value;
        return std::optional<std::string>((folder_ / **value).lexically_normal().string());
    }
    Result<std::string> requiredPath(std::string_view key) {
        auto value = path(key);
        if (!value.ok()) return value.error();
        if (!*value) return fail(name(key) + ": missing");
        return std::move(**value);
    }
    Result<std::optional<std::int64_t>> wholeNumber(std::string_view key) {
        const toml::node* node = take(key);
        if (node == nullptr) return std::optional<std::int64_t>();
        // A float such as 3.0 is not an integer to TOML and is refused. Zero passes; tighter
        // ranges are the caller's to check.
        if (!node->is_integer() || *node->value<std::int64_t>() < 0) return fail(name(key) + ": must be a whole number");
        return std::optional<std::int64_t>(*node->value<std::int64_t>());
    }
    // An absent key and an empty list both give an empty vector, so a caller that needs at least
    // one item must check for it.
    Result<std::vector<std::string>> texts(std::string_view key) {
        std::vector<std::string> values;
        const toml::node* node = take(key);
        if (node == nullptr) return values;
        const toml::array* array = node->as_array();
        if (array == nullptr) return fail(name(key) + ": must be a list of texts");
        for (const toml::node& item : *array) {
            auto value = textOf(key, item);
            if (!value.ok()) return value.error();
            if (!*value) return fail(name(key) + ": must be a list of texts");
            values.push_back(std::move(**value));
        }
        return values;
    }
    // Each item a URL, or a table { url = "...", connect = "host:port" }.
    Result<std::vector<checkTarget>> targets(std::string_view key) {
        std::vector<checkTarget> values;
        const toml::node* node = take(key);
        if (node == nullptr) return values;
        const auto misshapen = [&] {
            return fail(name(key) + ": must be a list of URLs or of { url = \"https://...\", connect = \"host:port\" }");
        };
        const toml::array* array = node->as_array();
        if (array == nullptr) return misshapen();
        for (const toml::node& item : *array) {
            checkTarget target;
            const toml::table* table = item.as_table();
            const toml::node* url = table != nullptr ? table->get("url") : &item;
            // Keys inside an item are not tracked in unread_, so the size check finds strays: a
            // table with "url" and a misspelt "conect" has two keys where one is expected, and is
            // refused.
            if (url == nullptr || (table != nullptr && table->size() != (table->contains("connect") ? 2u : 1u))) return misshapen();
            auto text = textOf(key, *url);
            if (!text.ok()) return text.error();
            if (!*text) return misshapen();
            target.url = std::move(**text);
            if (const toml::node* connect = table != nullptr ? table->get("connect") : nullptr) {
                auto address = textOf(key, *connect);
                if (!address.ok()) return address.error();
                if (!*address) return misshapen();
                target.connect = std::move(**address);
            }
            values.push_back(std::move(target));
        }
        return values;
    }
    // Reads all five key options before judging the combination, so that each is crossed off
    // whichever kind of key is used. Paths are resolved against the folder; the two labels are
    // plain texts.
    Result<releaseKey> key() {
        releaseKey where;
        for (auto [option, slot] : {std::pair{"private-key", &where.privateKey}, {"pkcs11-module", &where.pkcs11Module},
                                    {"pin-file", &where.pinFile}}) {
            auto value = path(option);
            if (!value.ok()) return value.error();
            *slot = std::move(*value);
        }
        for (auto [option, slot] : {std::pair{"token-label", &where.tokenLabel}, {"key-label", &where.keyLabel}}) {
            auto value = text(option);
            if (!value.ok()) return value.error();
            *slot = std::move(*value);
        }
        // Equal means both were given or neither was; exactly one must be.
        if (where.privateKey.has_value() == where.pkcs11Module.has_value())
            return fail(place_ + ": needs private-key, or pkcs11-module with token-label and key-label");
        if (where.privateKey && (where.tokenLabel || where.keyLabel || where.pinFile))
            return fail(place_ + ": token-label, key-label and pin-file go with pkcs11-module, not with private-key");
        // The PIN file stays optional, so its absence is not reported here.
        if (where.pkcs11Module && (!where.tokenLabel || !where.keyLabel))
            return fail(place_ + ": pkcs11-module needs token-label and key-label");
        return where;
    }
    // A key read elsewhere (a section of the file).
    void skip(std::string_view key) { unread_.erase(std::string(key)); }
    // Every key of the table must have been taken.
    Status finish() const {
        // The set is sorted, so with several unknown keys the alphabetically first is named.
        if (!unread_.empty()) return fail(name(*unread_.begin()) + ": unknown key");
        return {};
    }

private:
    // A text that is not empty, or nullopt; an error when it holds a control character: a NUL
    // would shorten a path where the system reads it, a line break or an escape would forge a
    // line of the output.
    Result<std::optional<std::string>> textOf(std::string_view key, const toml::node& node) const {
        // A wrong type and an empty text both come back as nullopt, and the caller words the
        // error, since a single text and a list item need different messages.
        if (!node.is_string() || node.value<std::string>()->empty()) return std::optional<std::string>();
        std::string value = *node.value<std::string>();
        for (const char c : value)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return fail(name(key) + ": " + quoteForMessage(value) + " holds a control character");
        return std::optional<std::string>(std::move(value));
    }
    // Crosses the key off even when its value later proves wrong, so that finish doesn't call it
    // unknown as well.
    const toml::node* take(std::string_view key) {
        if (table_ == nullptr) return nullptr;
        unread_.erase(std::string(key));
        return table_->get(key);
    }
    std::string name(std::string_view key) const { return place_ + " " + quoteForMessage(key); }

    std::string place_;
    const toml::table* table_;
    std::filesystem::path folder_;
    // Keys of the table that no read has asked for yet.
    std::set<std::string> unread_;
};

// The returned pointer borrows from `top`, so the parsed document must stay alive while it is
// used.
Result<const toml::table*> section(const toml::table& top, std::string_view name, bool required) {
    const toml::node* node = top.get(name);
    if (node == nullptr) {
        if (required) return fail("[" + std::string(name) + "]: missing");
        return static_cast<const toml::table*>(nullptr);
    }
    if (!node->is_table()) return fail(std::string(name) + ": must be a table, [" + std::string(name) + "]");
    return node->as_table();
}

// Fills `file` in stages: sections, values, unknown keys, then rules across values. On an error
// `file` may be partly filled and must be discarded.
Status readInto(const toml::table& top, const std::filesystem::path& folder, releaseFile& file) {
    static constexpr std::string_view kSections[] = {"executables", "code-signing", "manifest-key", "publish"};
    std::map<std::string_view, const toml::table*> tables;
    for (const std::string_view name : kSections) {
        const auto table = section(top, name, true);
        if (!table.ok()) return table.error();
        tables[name] = *table;
    }
    // The sections are themselves keys of the top table, so they are skipped here or finish would
    // report them as unknown.
    tableReader release("release file", &top, folder);
    for (const std::string_view name : kSections) release.skip(name);
    // Moves a good value into its field; on an error the field keeps what it had.
    const auto assign = [](auto& slot, auto value) -> Status {
        if (!value.ok()) return value.error();
        slot = std::move(*value);
        return {};
    };
    // Every read runs before any result is looked at, and the first failure in this order is the
    // one reported.
    std::vector<Status> steps;
    steps.push_back(assign(file.version, release.requiredText("version")));
    steps.push_back(assign(file.validDays, release.wholeNumber("valid-days")));
    steps.push_back(assign(file.expiresAt, release.wholeNumber("expires-at")));
    steps.push_back(assign(file.installer, release.requiredPath("installer")));

    tableReader executables("[executables]", tables["executables"], folder);
    steps.push_back(assign(file.setupExe, executables.requiredPath("setup")));
    steps.push_back(assign(file.updaterExe, executables.requiredPath("updater")));
    steps.push_back(assign(file.changeExecutables, executables.flag("change")));
    steps.push_back(assign(file.signedCopies, executables.path("signed-copies")));

    tableReader codeSigning("[code-signing]", tables["code-signing"], folder);
    steps.push_back(assign(file.certificate, codeSigning.requiredPath("certificate")));
    steps.push_back(assign(file.codeSigningKey, codeSigning.key()));
    steps.push_back(assign(file.timestampUrls, codeSigning.texts("timestamp-urls")));
    steps.push_back(assign(file.caFile, codeSigning.path("ca-file")));
    steps.push_back(assign(file.tsaCaFile, codeSigning.path("tsa-ca-file")));
    // Held apart from the field so that an absent key leaves the default of 60 seconds in place.
    std::optional<std::int64_t> timeout;
    steps.push_back(assign(timeout, codeSigning.wholeNumber("timestamp-timeout")));

    tableReader manifestKey("[manifest-key]", tables["manifest-key"], folder);
    steps.push_back(assign(file.manifestKey, manifestKey.key()));

    tableReader publish("[publish]", tables["publish"], folder);
    steps.push_back(assign(file.root, publish.requiredPath("root")));
    steps.push_back(assign(file.origin, publish.requiredText("origin")));
    steps.push_back(assign(file.pinnedKey, publish.requiredText("pinned-key")));
    steps.push_back(assign(file.warm, publish.texts("warm")));
    steps.push_back(assign(file.check, publish.targets("check")));
    steps.push_back(assign(file.checkCaFile, publish.path("check-ca-file")));

    // Must come before the finish calls: key() returns at its first bad option and leaves later
    // ones unread, which finish would then wrongly call unknown. It also means that a misspelt
    // required key is reported as missing, while a misspelt optional one is reported as unknown.
    for (const Status& step : steps)
        if (!step.ok()) return step;
    for (const tableReader* reader : {&release, &executables, &codeSigning, &manifestKey, &publish})
        if (auto done = reader->finish(); !done.ok()) return done;
    if (file.validDays && file.expiresAt) return fail("release file: valid-days and expires-at exclude each other");
    // Covers both an absent key and an empty list, which texts does not tell apart.
    if (file.timestampUrls.empty()) return fail("[code-signing] \"timestamp-urls\": missing");
    if (!versionParts(file.version).ok())
        return fail("release file \"version\": " + quoteForMessage(file.version) +
                    " is not a release version: three dot-separated numbers without leading zeros, such as 10.9.4");
    if (const auto origin = parseOrigin(file.origin); !origin.ok())
        return fail("[publish] \"origin\": " + quoteForMessage(file.origin) + " is not an origin (https://host[:port]): " +
                    origin.error().message);
    if (timeout) {
        if (*timeout < 1 || *timeout > 3600) return fail("[code-signing] \"timestamp-timeout\": 1 to 3600 seconds");
        file.timestampTimeoutSeconds = *timeout;
    }
    return {};
}

}  // namespace

Result<releaseFile> readReleaseFile(const std::string& path) {
    const auto text = readAtMost("release file", path, kMaxReleaseFileBytes);
    if (!text.ok()) return text.error();
    // With exceptions off, a syntax error comes back as a result that tests false; it must be
    // tested before table() is called.
    const toml::parse_result parsed = toml::parse(*text, path);
    if (!parsed) {
        const auto& error = parsed.error();
        // Gives path, line and column, as in "release.toml":12:5, so it needs no further prefix.
        return fail(quoteForMessage(path) + ":" + std::to_string(error.source().begin.line) + ":" +
                    std::to_string(error.source().begin.column) + ": " + escapeForMessage(error.description()));
    }
    releaseFile file;
    // Made absolute first, because a bare "release.toml" has an empty parent path. Run in /work,
    // "conf/release.toml" gives /work/conf, and the resolved paths no longer depend on the working
    // directory.
    const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    file.folder = folder.string();
    if (auto read = readInto(parsed.table(), folder, file); !read.ok())
        return fail(quoteForMessage(path) + ": " + read.error().message);
    return file;
}

}  // namespace orvo::tool

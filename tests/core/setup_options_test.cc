/*
 * Checks the path from a typed folder to the installer's command line. normalizeSetupDirectory
 * turns a folder into its normal form or a message, validateSetupOptions applies that after
 * checking the terms and the mode, and setupInstallerArguments validates again before it builds
 * the arguments. As a folder passes through validation several times, the tests combine fixed
 * tables with generated folders to show that a repeat changes nothing. The option tests start from
 * validOptions and alter single fields, and the generated folders come from fixed seeds, so a
 * failure can be repeated.
 */
#include "setup_options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>

#include "crypto.h"
#include "embedded_terms.h"
#include "terms.h"

namespace orvo {
namespace {

// These texts are compared in full, so rewording a message in the code under test means changing
// it here too.
const std::string kNotDrive =
    "enter a full folder path on a local drive, such as C:\\Users\\YourName\\AppData\\Local\\Programs\\Orvo Browser";
const std::string kNotBelowRoot =
    "choose an application folder below the drive root with a path of at most 220 characters";
const std::string kSegment = "the installation folder contains an empty or invalid path segment";
const std::string kCharacter =
    "the installation folder contains a character Windows cannot use in a folder name";
const std::string kReserved = "the installation folder contains a reserved Windows device name";
// One message answers each way the terms can fail: not accepted, no acceptance time, another
// revision or another digest.
constexpr std::string_view kTerms = "accept the Terms of Service and license terms before installing";
constexpr std::string_view kMode = "choose Normal, Hardened, or Max as the starting security mode";

// Folds success and failure into one string, so a table needs a single expected column. A valid
// folder starts with a drive letter and a colon and so cannot be mistaken for one of the messages.
std::string outcome(const Result<std::string>& result) { return result ? result.value() : result.error().message; }

TEST(SetupOptions, NormalizesFolders) {
    // Shows that the limit of 220 counts UTF-16 units, not bytes. "C:\" with 215 letters and this
    // character is 3 + 215 + 2 = 220 units and passes, although it is 222 bytes long; one more
    // letter makes 221 units and fails.
    const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes, two UTF-16 units
    const struct {
        std::string input;
        std::string expected;  // normal form or message
    } cases[] = {
        {" \t c:/Users/Me/Orvo Browser/ \xE3\x80\x80", "C:\\Users\\Me\\Orvo Browser"},
        {"c:\\Users\\Me\\Orvo Browser\\\\\\", "C:\\Users\\Me\\Orvo Browser"},
        {"C:\\a", "C:\\a"},
        {"d:\\apps\\orvo\\", "D:\\apps\\orvo"},
        {"C:\\a\\b ", "C:\\a\\b"},
        {"C:\\a\\b\xFF" "c", "C:\\a\\b\xFF" "c"},  // invalid UTF-8 reads as U+FFFD and stays
        {"C:\\a\\COM10\\console\\COM0\\NULL\\CON1", "C:\\a\\COM10\\console\\COM0\\NULL\\CON1"},
        {"", kNotDrive},
        {"C:\\", kNotDrive},
        {"\\\\server\\share", kNotDrive},
        {"1:\\apps", kNotDrive},
        {"C:apps\\orvo", kNotDrive},
        {"\xC3\x84:\\apps", kNotDrive},
        {"C:\\\\", kNotBelowRoot},
        {"C:\\" + std::string(217, 'a'), "C:\\" + std::string(217, 'a')},
        {"C:\\" + std::string(218, 'a'), kNotBelowRoot},
        {"C:\\" + std::string(215, 'a') + emoji, "C:\\" + std::string(215, 'a') + emoji},
        {"C:\\" + std::string(216, 'a') + emoji, kNotBelowRoot},
        {"C:\\a\\.\\b", kSegment},
        {"C:\\a\\..\\b", kSegment},
        {"C:\\a\\\\b", kSegment},
        {"C:\\a\\b.", kSegment},
        {"C:\\a \\b", kSegment},
        {"C:\\a\\con.", kSegment},  // the ending is tested before the device name
        {"C:\\a\\b?c", kCharacter},
        {"C:\\a\\b\tc", kCharacter},
        {"C:\\a\\b:c", kCharacter},
        {std::string("C:\\a\\b\0c", 8), kCharacter},
        {"C:\\a\\con.txt", kReserved},
        {"C:\\a\\Com1", kReserved},
        {"C:\\a\\LPT9.log", kReserved},
        {"C:\\nul\\b?c", kReserved},  // the first failing name decides
        {"C:\\b?c\\nul", kCharacter},
        // A name that is or ends in white space would lose it at the next validation.
        {"C:\\Users\\Me\\Apps\\\xC2\xA0\\\xC2\xA0\\", kSegment},
        {"C:\\a\\\xE3\x80\x80\\b", kSegment},
        {"C:\\a\\b\xE2\x80\x83\\c", kSegment},
        {"C:\\a\\\xC2\xA0" "b", "C:\\a\\\xC2\xA0" "b"},  // leading white space is kept
        {"C:\\a\\b\t\\c", kCharacter},  // a control character keeps its own message
        {"C:\\a\\COM\xC2\xB9", kReserved},
        {"C:\\a\\lpt\xC2\xB3.txt", kReserved},
        {"C:\\a\\CONIN$", kReserved},
        {"C:\\a\\conout$.log", kReserved},
        {"C:\\a\\COM\xC2\xB9\xC2\xB9\\LPT\xE2\x81\xB4\\CONIN", "C:\\a\\COM\xC2\xB9\xC2\xB9\\LPT\xE2\x81\xB4\\CONIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(outcome(normalizeSetupDirectory(c.input)), c.expected);
    }
}

// Folders made of the pieces that decide the rules: separators of both kinds, white space that
// the trim removes (ASCII, no-break, ideographic), dots, a control character, device names and
// letters, with and without a drive in front.
std::string generatedFolder(std::mt19937& random) {
    // Some pieces are valid only in certain places: a space may stand inside a name but not end
    // one before a separator, and ".." alone is refused while "a.." fails for its ending. Random
    // joining reaches such combinations without listing them.
    static const std::string pieces[] = {
        "\\", "/", " ", "\xC2\xA0", "\xE3\x80\x80", "\t", ".", "..", "a", "Orvo", "con", "COM\xC2\xB9",
        "lpt1", "?", "\xF0\x9F\x98\x80", "\xFF", "b c",
    };
    // The literal with the no-break space is split because a hex escape takes in each hex digit
    // that follows, and the C of the drive is one. The last two starts supply no drive, so they
    // lead mostly to refusals.
    static const std::string starts[] = {"C:\\", "c:/", "D:\\Users\\Me\\", " \xC2\xA0" "C:\\", "\\\\h\\", ""};
    std::string folder = starts[random() % std::size(starts)];
    // Counting down to and including zero adds one to nine pieces, never none. The remainder is
    // taken straight from the engine, whose sequence the C++ standard fixes, so a seed gives the
    // same folders with each standard library. Adding or reordering pieces changes the folders for
    // both seeds.
    for (int n = static_cast<int>(random() % 9); n >= 0; --n) folder += pieces[random() % std::size(pieces)];
    return folder;
}

TEST(SetupOptions, ValidatingAValidatedFolderChangesNothing) {
    std::mt19937 random(20261216);
    int valid = 0;
    for (int i = 0; i < 200'000; ++i) {
        const std::string folder = generatedFolder(random);
        const auto once = normalizeSetupDirectory(folder);
        // A refused folder has no normal form to feed back, so it is skipped and not counted.
        if (!once) continue;
        ++valid;
        // For instance "c:/a/" becomes "C:\a", and "C:\a" must then come back as it is. A rule
        // that trimmed or rewrote something only on the second pass would fail here.
        const auto twice = normalizeSetupDirectory(once.value());
        ASSERT_TRUE(twice) << folder << " -> " << once.value() << ": " << twice.error().message;
        ASSERT_EQ(twice.value(), once.value()) << folder;
    }
    EXPECT_GT(valid, 10'000);  // the generator must reach the valid side often enough to mean something
}

// Computed once, on the first call, from the embedded document itself, so new terms text needs no
// new digest in these tests. The result is lower-case hex, the form validation expects.
const std::string& shippedDigest() {
    static const std::string digest = crypto::hexLower(crypto::sha256(crypto::bytesOf(setupTermsDocument)));
    return digest;
}

// The baseline that passes validation; a test copies it and changes what it wants to see refused.
// If a field here became invalid, the refusal cases could fail for the wrong reason.
setupOptions validOptions() {
    setupOptions options;
    options.TermsAccepted = true;
    options.TermsRevision = std::string(kAcceptedTermsRevision);
    options.TermsSHA256 = shippedDigest();
    options.AcceptedAt = timeStamp{true, 1'796'506'215'000'000'000, true, 42};
    options.SecurityMode = "hardened";
    // Deliberately not in normal form: the lower-case drive and the final backslash let the tests
    // see that validation returns "D:\apps\orvo".
    options.InstallDir = "d:\\apps\\orvo\\";
    options.Window = 656;
    options.LaunchAfter = true;
    return options;
}

TEST(SetupOptions, ValidatesInOrder) {
    const struct {
        const char* name;
        // A lambda without captures converts to a plain function pointer, so each row can carry
        // its own change; a row that needed to capture something would not compile.
        void (*change)(setupOptions&);
        std::string_view message;
    } cases[] = {
        {"not accepted", [](setupOptions& o) { o.TermsAccepted = false; }, kTerms},
        {"zero acceptance time", [](setupOptions& o) { o.AcceptedAt = {}; }, kTerms},
        {"other revision", [](setupOptions& o) { o.TermsRevision = "2026-12-03"; }, kTerms},
        {"digest in upper case",
         [](setupOptions& o) {
             // The cast to unsigned char is needed because std::toupper is undefined for negative
             // values other than EOF. Digits stay as they are, so the case relies on the digest
             // holding at least one letter.
             for (char& c : o.TermsSHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         },
         kTerms},
        {"capitalised mode", [](setupOptions& o) { o.SecurityMode = "Hardened"; }, kMode},
        {"empty mode", [](setupOptions& o) { o.SecurityMode = ""; }, kMode},
        {"folder without backslash", [](setupOptions& o) { o.InstallDir = "C:"; }, kNotDrive},
        {"terms before mode and folder",
         [](setupOptions& o) { o.TermsAccepted = false; o.SecurityMode = "x"; o.InstallDir = "C:"; }, kTerms},
        {"mode before folder", [](setupOptions& o) { o.SecurityMode = "x"; o.InstallDir = "C:"; }, kMode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setupOptions options = validOptions();
        c.change(options);
        const auto valid = validateSetupOptions(kAcceptedTermsRevision, shippedDigest(), options);
        // Must stop the test on failure, since the next line reads the error, which exists only
        // for a refusal.
        ASSERT_FALSE(valid);
        EXPECT_EQ(valid.error().message, c.message);
        // The builder gets the same unvalidated options and has to refuse them itself, without
        // relying on an earlier call by its user.
        EXPECT_FALSE(setupInstallerArguments(kAcceptedTermsRevision, shippedDigest(), options));
    }

    for (const char* mode : {"normal", "hardened", "max"}) {
        setupOptions options = validOptions();
        options.SecurityMode = mode;
        const auto valid = validateSetupOptions(kAcceptedTermsRevision, shippedDigest(), options);
        ASSERT_TRUE(valid) << valid.error().message;
        setupOptions expected = options;
        expected.InstallDir = "D:\\apps\\orvo";
        EXPECT_EQ(valid.value(), expected);  // only the folder changes
    }
}

TEST(SetupOptions, BuildsTheEightInstallerArguments) {
    // The comparison covers order as well as content: the checks below read the folder with back()
    // and the window handle at index 6. The revision is written out, so a new accepted revision
    // must also be entered here.
    const auto arguments = setupInstallerArguments(kAcceptedTermsRevision, shippedDigest(), validOptions());
    ASSERT_TRUE(arguments) << arguments.error().message;
    EXPECT_EQ(arguments->installFolder, "D:\\apps\\orvo");
    EXPECT_EQ(arguments->arguments, (std::vector<std::string>{
                                     "/S",
                                     "/ORVO_SETUP=3",
                                     "/ORVO_TERMS_ACCEPTED=1",
                                     "/ORVO_TERMS_REVISION=2026-12-02",
                                     "/ORVO_TERMS_SHA256=" + shippedDigest(),
                                     "/ORVO_SECURITY_MODE=hardened",
                                     "/ORVO_SETUP_HWND=656",
                                     "/D=D:\\apps\\orvo",
                                 }));

    // The window shows the folder it validated; the pipeline validates its copy again and the
    // argument builder once more: the installer must be told the folder the window showed.
    std::mt19937 random(7);
    for (int i = 0; i < 20'000; ++i) {
        setupOptions typed = validOptions();
        typed.InstallDir = generatedFolder(random);
        const auto shown = validateSetupOptions(kAcceptedTermsRevision, shippedDigest(), typed);
        // Only a folder the window could show goes on; from here each later refusal is a failure.
        if (!shown) continue;
        const auto pipeline = validateSetupOptions(kAcceptedTermsRevision, shippedDigest(), shown.value());
        ASSERT_TRUE(pipeline) << typed.InstallDir;
        const auto told = setupInstallerArguments(kAcceptedTermsRevision, shippedDigest(), pipeline.value());
        ASSERT_TRUE(told) << typed.InstallDir;
        // Compared with the first result, not with the pipeline's copy, so a change made in either
        // later validation is caught.
        ASSERT_EQ(told->arguments.back(), "/D=" + shown->InstallDir) << typed.InstallDir;
        ASSERT_EQ(told->installFolder, shown->InstallDir) << typed.InstallDir;
    }

    setupOptions wide = validOptions();
    // The largest 64-bit value must appear as unsigned decimal; passing through a signed type
    // would print -1.
    wide.Window = UINT64_MAX;
    const auto wideArguments = setupInstallerArguments(kAcceptedTermsRevision, shippedDigest(), wide);
    ASSERT_TRUE(wideArguments);
    EXPECT_EQ(wideArguments->arguments[6], "/ORVO_SETUP_HWND=18446744073709551615");
}

}  // namespace
}  // namespace orvo

/*
 * Turns a pattern string into a tree of items, then decides by backtracking whether that tree
 * covers a whole text. Compiling is a recursive descent over one cursor: a group parses its own
 * alternatives and hands them to the level above, and the first error ends the work. In matching,
 * a step is given what must follow it and succeeds only if that succeeds too; a false result sends
 * control back to the nearest untried choice. The tree stays unchanged once built and the text
 * position travels as an argument, so matches share no changing state.
 */
#include "pattern.h"

#include <array>
#include <climits>

namespace orvo {

// One element of a sequence with its own repetition bounds. An atom without a quantifier keeps the
// default of exactly one round; "{0}" sets both bounds to 0, and the matcher then passes the item
// over without trying it.
struct pattern::item {
    enum class kind { byteSet, group, start, end };
    kind what = kind::byteSet;
    std::array<bool, 256> bytes{};          // byteSet
    std::vector<sequence> alternatives;     // group
    std::size_t min = 1;
    std::size_t max = 1;
};

namespace {

using item = pattern::item;
using sequence = pattern::sequence;

constexpr std::size_t kMaxRepeat = 1000;

class parser {
public:
    explicit parser(std::string_view source) : s_(source) {}

    // The inner parse stops at ')' as well as at the end, because it also serves groups. No group
    // is open at this level, so a leftover ')' is an error: "a)b" stops at byte 1.
    Result<std::vector<sequence>> parseAll() {
        auto alternatives = parseAlternatives();
        if (!alternatives.ok()) return alternatives;
        if (at_ != s_.size()) return error("unbalanced ')'");
        return alternatives;
    }

private:
    // Reports the cursor as it stands at the call, so the caller must have it on the byte to be
    // named.
    Error error(std::string_view reason) const {
        return errorOf(errorKind::invalidPattern, {std::to_string(at_), reason});
    }
    bool more() const { return at_ < s_.size(); }
    // Has no bounds check; more() must hold first.
    char peek() const { return s_[at_]; }

    // Begins with one empty sequence and adds another at each '|', so an empty branch is an option
    // that consumes nothing: "a|" matches both "a" and the empty text. A closing ')' is left
    // unread for the caller to judge.
    Result<std::vector<sequence>> parseAlternatives() {
        std::vector<sequence> alternatives(1);
        while (more() && peek() != ')') {
            if (peek() == '|') {
                ++at_;
                alternatives.emplace_back();
                continue;
            }
            auto atom = parseAtom();
            if (!atom.ok()) return atom.error();
            // The quantifier writes its bounds into the atom, so it has to be read before the atom
            // is moved into the sequence.
            if (auto quantified = parseQuantifier(*atom); !quantified.ok()) return quantified.error();
            alternatives.back().push_back(std::move(*atom));
        }
        return alternatives;
    }

    // Needs at least one unread byte. Groups recurse into parseAlternatives, which calls back here
    // for the atoms inside.
    Result<item> parseAtom() {
        item atom;
        const char c = s_[at_++];
        switch (c) {
            case '^':
                atom.what = item::kind::start;
                return atom;
            case '$':
                atom.what = item::kind::end;
                return atom;
            case '(': {
                atom.what = item::kind::group;
                auto inner = parseAlternatives();
                if (!inner.ok()) return inner.error();
                if (!more()) return error("missing ')'");
                ++at_;
                atom.alternatives = std::move(*inner);
                return atom;
            }
            case '[':
                return parseClass();
            case '.':
                atom.bytes.fill(true);
                return atom;
            case '\\':
                if (!more()) return error("trailing backslash");
                atom.bytes[static_cast<unsigned char>(s_[at_++])] = true;
                return atom;
            case '*':
            case '+':
                // The cursor is already past the character; stepping back makes the error name it,
                // so "a|*" reports byte 2.
                --at_;
                return error("unbounded repetition is not supported");
            case '?':
            case '{':
            case ')':
                --at_;
                return error("nothing to repeat or group");
            default:
                atom.bytes[static_cast<unsigned char>(c)] = true;
                return atom;
        }
    }

    // Runs with the cursor just after '['. A ']' in first place, also after '^', is an ordinary
    // member, so "[]a]" accepts ']' or 'a' and an empty class cannot be written.
    Result<item> parseClass() {
        item atom;
        bool negate = false;
        if (more() && peek() == '^') {
            negate = true;
            ++at_;
        }
        bool first = true;
        while (more() && (peek() != ']' || first)) {
            first = false;
            unsigned char low = static_cast<unsigned char>(s_[at_++]);
            if (low == '\\') {
                if (!more()) return error("trailing backslash");
                low = static_cast<unsigned char>(s_[at_++]);
            }
            unsigned char high = low;
            // A '-' makes a range only when a byte other than ']' follows it. In "[a-]" it fails
            // this test and the next round adds it as a literal.
            if (at_ + 1 < s_.size() && peek() == '-' && s_[at_ + 1] != ']') {
                high = static_cast<unsigned char>(s_[at_ + 1]);
                at_ += 2;
                if (high < low) return error("reversed range");
            }
            // The counter is wider than a byte: with high at 255 an unsigned char would wrap to 0
            // and the loop would not end.
            for (unsigned b = low; b <= high; ++b) atom.bytes[b] = true;
        }
        if (!more()) return error("missing ']'");
        ++at_;
        // Flipping waits until the set is complete, and covers all 256 byte values, line breaks
        // and zero bytes included.
        if (negate)
            for (bool& b : atom.bytes) b = !b;
        return atom;
    }

    Result<std::size_t> parseNumber() {
        std::size_t value = 0;
        const std::size_t start = at_;
        while (more() && peek() >= '0' && peek() <= '9') {
            value = value * 10 + static_cast<std::size_t>(peek() - '0');
            // Checked after each digit, so value never exceeds 1000 * 10 + 9 and a long run of
            // digits cannot overflow it.
            if (value > kMaxRepeat) return error("repetition count too large");
            ++at_;
        }
        if (at_ == start) return error("expected a number");
        return value;
    }

    // Leaves the atom untouched when no quantifier follows. "{3}" sets both bounds to 3, "{2,5}"
    // sets 2 and 5.
    Status parseQuantifier(item& atom) {
        if (!more()) return {};
        if (peek() == '*' || peek() == '+') return error("unbounded repetition is not supported");
        if (peek() == '?') {
            ++at_;
            atom.min = 0;
            atom.max = 1;
        } else if (peek() == '{') {
            ++at_;
            auto low = parseNumber();
            if (!low.ok()) return low.error();
            std::size_t high = *low;
            if (more() && peek() == ',') {
                ++at_;
                if (more() && peek() == '}') return error("unbounded repetition is not supported");
                auto parsed = parseNumber();
                if (!parsed.ok()) return parsed.error();
                high = *parsed;
            }
            if (!more() || peek() != '}') return error("missing '}'");
            ++at_;
            if (high < *low) return error("reversed repetition bounds");
            atom.min = *low;
            atom.max = high;
        } else {
            return {};
        }
        // Plain anchors have already returned above, so only a quantified one such as "^?" gets
        // here.
        if (atom.what == item::kind::start || atom.what == item::kind::end)
            return error("an anchor cannot be repeated");
        if (more() && (peek() == '?' || peek() == '{' || peek() == '*' || peek() == '+'))
            return error("nothing to repeat");
        return {};
    }

    std::string_view s_;
    std::size_t at_ = 0;
};

// What remains to be matched after the current item: the rest of a sequence, or more rounds of
// a repetition. Continuations live on the stack of the recursive calls below.
struct continuation {
    enum class kind { rest, repeat };
    kind what;
    const sequence* seq = nullptr;      // rest: the sequence
    std::size_t index = 0;              // rest: its next item
    const item* repeated = nullptr;     // repeat: the item
    std::size_t count = 0;              // repeat: rounds matched so far
    std::size_t roundStart = 0;         // repeat: where the last round began
    const continuation* next = nullptr;
};

class matcher {
public:
    explicit matcher(std::string_view text) : text_(text) {}

    // Tries the options in order, each together with all that follows. For "a|ab" on "ab" the
    // first option takes "a", fails because text remains, and the second is tried.
    bool alternatives(const std::vector<sequence>& options, std::size_t pos, const continuation* next) const {
        for (const sequence& option : options) {
            if (sequenceFrom(option, 0, pos, next)) return true;
        }
        return false;
    }

private:
    // A null continuation means the pattern is used up, which counts as a match only at the end of
    // the text. This test is what makes matching cover the whole text without anchors.
    bool resume(const continuation* k, std::size_t pos) const {
        if (!k) return pos == text_.size();
        if (k->what == continuation::kind::rest) return sequenceFrom(*k->seq, k->index, pos, k->next);
        return repeatFrom(*k->repeated, k->count, k->roundStart, pos, k->next);
    }

    bool sequenceFrom(const sequence& seq, std::size_t index, std::size_t pos, const continuation* next) const {
        if (index == seq.size()) return resume(next, pos);
        // The continuation can live in this frame because the calls below use it only until they
        // return.
        const continuation rest{continuation::kind::rest, &seq, index + 1, nullptr, 0, 0, next};
        return repeatFrom(seq[index], 0, pos, pos, &rest);
    }

    // Greedy: one more round when allowed, else (or when that fails) what follows.
    bool repeatFrom(const item& it, std::size_t count, std::size_t roundStart, std::size_t pos,
                    const continuation* next) const {
        // A round that consumed nothing would repeat forever without changing anything.
        const bool progressed = count == 0 || pos != roundStart;
        // For "a{1,2}a" on "aa" the repetition first takes both bytes, the last "a" finds nothing,
        // and control returns here to go on after one round.
        if (count < it.max && progressed) {
            const continuation again{continuation::kind::repeat, nullptr, 0, &it, count + 1, pos, next};
            if (once(it, pos, &again)) return true;
        }
        // After an empty round the missing rounds could be empty as well, so the minimum counts as
        // met: "(a?){3}" accepts the empty text after a single round.
        if (count >= it.min || !progressed) return resume(next, pos);
        return false;
    }

    // Matches one round of the item. Anchors pass pos on unchanged, a byte set advances it by one,
    // and a group hands `next` to its options so that their ends lead back into the repetition.
    bool once(const item& it, std::size_t pos, const continuation* next) const {
        switch (it.what) {
            case item::kind::start:
                return pos == 0 && resume(next, pos);
            case item::kind::end:
                return pos == text_.size() && resume(next, pos);
            case item::kind::group:
                return alternatives(it.alternatives, pos, next);
            case item::kind::byteSet:
                return pos < text_.size() && it.bytes[static_cast<unsigned char>(text_[pos])] &&
                       resume(next, pos + 1);
        }
        return false;
    }

    std::string_view text_;
};

}  // namespace

// The tree is built here, where item is a complete type; the header only declares it. Copies of a
// pattern share this one constant tree.
pattern::pattern(std::vector<sequence> alternatives)
    : alternatives_(std::make_shared<const std::vector<sequence>>(std::move(alternatives))) {}

// The tree holds no views into `source`, which may go away after the call.
Result<pattern> pattern::compile(std::string_view source) {
    auto parsed = parser(source).parseAll();
    if (!parsed.ok()) return parsed.error();
    return pattern(std::move(*parsed));
}

bool pattern::matches(std::string_view text) const {
    return matcher(text).alternatives(*alternatives_, 0, nullptr);
}

}  // namespace orvo

/*
 * Finds known names that resemble a mistyped one and words the error that offers them.
 * unknown_name_message asks close_names for candidates, which scores each known name by
 * edit_distance on lowercase copies and returns the original spellings. When nothing is close
 * enough, the message lists the known names instead.
 */
#include "suggest.h"

#include <algorithm>
#include <cctype>

namespace mxencode_tool {

namespace {

std::string lowercase(std::string text)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which bytes outside ASCII can be.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Edits between two names (optimal string alignment: a letter changed, added,
// dropped, or two neighbours swapped count one each).
std::size_t edit_distance(const std::string& a, const std::string& b)
{
    // d[i][j] is the cost of turning the first i letters of `a` into the first j of `b`; row and
    // column 0 are pure additions or drops.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two swapped neighbours cost one edit on top of the cell two back on both sides:
            // "wva" to "wav" gives 1, not 2. The tests on i and j keep the indexes in range.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

std::vector<std::string> close_names(const std::string& word, const std::vector<std::string>& known,
                                     std::size_t limit)
{
    const std::string typed = lowercase(word);
    // Of a word of one or two letters only what it begins; of three, one
    // edit; else two.
    const std::size_t max_distance = typed.size() <= 2 ? 0 : typed.size() == 3 ? 1 : 2;
    std::vector<std::pair<std::size_t, std::string>> scored;
    for (const std::string& name : known) {
        const std::string candidate = lowercase(name);
        if (candidate == typed)
            continue;
        std::size_t distance = edit_distance(typed, candidate);
        // A prefix match counts as distance 0, so "mk" finds "mkv" although no edits are allowed
        // at that length. An empty word would be a prefix of everything, hence the guard.
        if (!typed.empty() && candidate.compare(0, typed.size(), typed) == 0)
            distance = 0;
        if (distance <= max_distance)
            scored.emplace_back(distance, name);
    }
    // Equal distances keep the order of `known`, so that order decides which names survive the
    // limit.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (const auto& [distance, name] : scored)
        if (names.size() < limit)
            names.push_back(name);
    return names;
}

std::string unknown_name_message(const std::string& what, const std::string& word,
                                 const std::vector<std::string>& known)
{
    const std::string text = "unknown " + what + " '" + word + "'";
    if (const auto close = close_names(word, known); !close.empty())
        return text + "; did you mean " + joined(close) + "?";
    return known.empty() ? text : text + "; known: " + joined(known);
}

} // namespace mxencode_tool

// The review history's lines as the statistics page draws them, small enough to
// cross to the page at once: a year of heavy use holds some 20 000 answers in the
// twelve weeks drawn, 2.5 MB of lines, which the page would take several times
// longer to receive and parse than to draw. Pure.
//
// A line is an answer, {"t":<seconds>,"deck":"…","phrase":"…","mode":"flash"|"write",
// "right":true|false,"lvl":<level>}, or an undo, the same with "undo":true in place of
// "right" and "lvl"; the host may add "seq" (history.h) after them. The digest is the JSON text
//   {"keys":[["<deck>","<mode>","<phrase>"],…],"rows":[t,key,kind,…],"damaged":n}
// with one row of three numbers per line in the file's order: its time, the index
// of its deck, mode and phrase in "keys" (each met once, in the order first met),
// and its kind, 0 a wrong answer, 1 a right one, 2 an undo. The lines that are not
// one of these (damaged, cut short, written by something else) are counted in
// "damaged"; blank lines are not. Which answers an undo takes out is the page's.
#pragma once

#include <string>
#include <string_view>

namespace falavo {

// The digest of `lines` (history lines, each ending in a line end but perhaps the last).
std::string review_digest(std::string_view lines);

}  // namespace falavo

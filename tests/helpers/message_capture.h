// A recording message output, linked into unit tests in place of the message
// box: the launcher's own formatting runs, and every finished message is kept
// as caption, visible text and style (what the box would show) instead of
// being displayed.
#ifndef VDL_TESTS_MESSAGE_CAPTURE_H
#define VDL_TESTS_MESSAGE_CAPTURE_H

#include <string>
#include <vector>

struct CAPTURED_MESSAGE {
    std::string caption; // "Error" or "Warning"; the ANSI fallback's caption when the text did not convert
    std::string text;    // UTF-8, without the tag
    unsigned int style;  // VDL_MESSAGE_STYLE_ERROR or VDL_MESSAGE_STYLE_WARNING
};

std::vector<CAPTURED_MESSAGE> &captured_messages();
void captured_messages_clear();
// All captured texts joined, for readable assertion failures.
std::string captured_messages_text();

#endif

// A recording stand-in for the launcher's message boxes, linked into unit tests
// in place of the real ones: every report is kept as caption and visible text
// (what the box would show) instead of being displayed.
#ifndef VDL_TESTS_MESSAGE_CAPTURE_H
#define VDL_TESTS_MESSAGE_CAPTURE_H

#include <string>
#include <vector>

struct CAPTURED_MESSAGE {
    std::string caption; // "Error" or "Warning"
    std::string text;    // UTF-8, without the tag
};

std::vector<CAPTURED_MESSAGE> &captured_messages();
void captured_messages_clear();
// All captured texts joined, for readable assertion failures.
std::string captured_messages_text();

#endif

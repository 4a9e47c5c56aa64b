#pragma once
// Values from outside that must not break or reorder a log line, and how every log writes them.
#include <string>
#include <vector>

namespace testsupport {

struct LoggedValue {
    std::string value, logged;
};

inline const std::vector<LoggedValue>& loggedValues() {
    static const std::vector<LoggedValue> cases{
        {"key\n[devserver] forged line", "key\\n[devserver] forged line"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[2Jclear", "\\x1b[2Jclear"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"one\x01two", "one\\x01two"},
        {"line\xe2\x80\xa8sep", "line\\u2028sep"},
        {"para\xe2\x80\xa9sep", "para\\u2029sep"},
        {"\xe2\x80\xaa" "LRE", "\\u202aLRE"},
        {"\xe2\x80\xab" "RLE", "\\u202bRLE"},
        {"\xe2\x80\xac" "PDF", "\\u202cPDF"},
        {"\xe2\x80\xad" "LRO", "\\u202dLRO"},
        {"txt.exe\xe2\x80\xae" "cod.", "txt.exe\\u202ecod."},
        {"\xe2\x81\xa6" "LRI", "\\u2066LRI"},
        {"\xe2\x81\xa7" "RLI", "\\u2067RLI"},
        {"\xe2\x81\xa8" "FSI", "\\u2068FSI"},
        {"\xe2\x81\xa9" "PDI", "\\u2069PDI"},
        // Printable neighbours stay: Hangul, U+2027 and U+202F, U+2065 and U+206A.
        {"게스트 사용자", "게스트 사용자"},
        {"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        // Invalid UTF-8 passes as it is, a cut sequence at the end too.
        {"bad\xff\xe2\x80", "bad\xff\xe2\x80"},
    };
    return cases;
}

} // namespace testsupport

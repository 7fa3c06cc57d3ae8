# Writes a C++ source that carries one file as a byte array:
#   cmake -DINPUT=file -DOUTPUT=out.cpp -DFUNCTION=name -P embed-file.cmake
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp "// Generated from ${INPUT}; do not edit.\n#include <cstdint>\n#include <span>\n\nnamespace orvane {\nnamespace {\nconstexpr std::uint8_t kData[] = {\n${bytes}};\n}\nstd::span<const std::uint8_t> ${FUNCTION}() { return kData; }\n} // namespace orvane\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

#pragma once
// Shared pieces of the build-step generators: C++ source text, and the
// run-write-report frame of each tool's main.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>

namespace halvorn::tools {

// A string literal for any bytes: printable ASCII as is, the rest as
// three-digit octal escapes (which, unlike hex ones, never run on into the
// next character). '?' is escaped too, so no trigraph can form.
inline std::string cpp_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

// "{ 0x.., ... }" with sixteen bytes a line.
inline std::string byte_list(std::span<const std::uint8_t> bytes) {
  std::string out = "{";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out += "\n   ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " 0x%02x,", bytes[i]);
    out += buf;
  }
  return out + "\n}";
}

// Checks the argument count, writes what `generate` returns to the last
// argument, and reports a failure on standard error with a non-zero status,
// so that the build stops instead of compiling a partial file.
inline int run_generator(int argc, char** argv, int arguments, const char* usage,
                         const std::function<std::string(char** args)>& generate) {
  const std::string tool = std::string(usage).substr(0, std::string(usage).find(' '));
  if (argc != arguments + 1) {
    std::cerr << "usage: " << usage << "\n";
    return 2;
  }
  try {
    const std::string source = generate(argv + 1);
    const char* path = argv[arguments];
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + path);
  } catch (const std::exception& e) {
    std::cerr << tool << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace halvorn::tools

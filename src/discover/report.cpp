#include "discover/report.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace discover {
namespace {

bool sameSender(const platform::IpAddress& a, const platform::IpAddress& b) {
  return a.length == b.length && a.scopeId == b.scopeId &&
         std::memcmp(a.bytes.data(), b.bytes.data(), a.length) == 0;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string text;
  for (const std::string& item : texts) {
    if (!text.empty()) {
      text.append(separator);
    }
    text.append(item);
  }
  return text;
}

// Appends `prefix` and the byte as two lower-case hex digits.
void appendHexEscape(std::string& out, std::string_view prefix, unsigned char byte) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out.append(prefix);
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0f]);
}

using Row = std::array<std::string, 4>;

Row tableRow(const Answer& answer) {
  Row row;
  // A zone's interface name may hold control bytes; escaped like malformed
  // bytes, the table stays printable.
  row[0] = escapeBytes(platform::ipText(answer.sender));
  if (answer.device) {
    row[1] = answer.device->mac.empty() ? "-" : answer.device->mac;
    row[2] = answer.device->ips.empty() ? "-" : joined(answer.device->ips, ",");
  } else {
    row[1] = "malformed";
    row[2] = "\"" + answer.malformed + "\"";
  }
  row[3] = std::to_string(answer.milliseconds);
  return row;
}

}  // namespace

Answer makeAnswer(const platform::IpAddress& sender, std::int64_t milliseconds,
                  std::string_view bytes) {
  Answer answer{sender, milliseconds, protocol::parseReply(bytes), {}};
  if (!answer.device) {
    answer.malformed = escapeBytes(bytes.substr(0, kMaxMalformedBytesShown));
    if (bytes.size() > kMaxMalformedBytesShown) {
      answer.malformed.append("...");
    }
  }
  return answer;
}

bool recordAnswer(std::vector<Answer>& answers, Answer answer) {
  if (answers.size() >= kMaxAnswers) {
    return false;
  }
  for (const Answer& held : answers) {
    if (sameSender(held.sender, answer.sender)) {
      return false;
    }
  }
  answers.push_back(std::move(answer));
  return true;
}

bool senderLess(const platform::IpAddress& a, const platform::IpAddress& b) {
  if (a.length != b.length) {
    return a.length < b.length;
  }
  const int order = std::memcmp(a.bytes.data(), b.bytes.data(), a.length);
  if (order != 0) {
    return order < 0;
  }
  return a.scopeId < b.scopeId;
}

void sortBySender(std::vector<Answer>& answers) {
  std::stable_sort(answers.begin(), answers.end(),
                   [](const Answer& a, const Answer& b) { return senderLess(a.sender, b.sender); });
}

bool anyDevice(std::span<const Answer> answers) {
  return std::any_of(answers.begin(), answers.end(),
                     [](const Answer& answer) { return answer.device.has_value(); });
}

std::string formatTable(std::span<const Answer> answers) {
  if (answers.empty()) {
    return {};
  }
  std::vector<Row> rows = {Row{"ADDRESS", "MAC", "IPV4", "MS"}};
  for (const Answer& answer : answers) {
    rows.push_back(tableRow(answer));
  }
  std::array<std::size_t, 3> widths{};
  for (const Row& row : rows) {
    for (std::size_t column = 0; column < widths.size(); ++column) {
      widths[column] = std::max(widths[column], row[column].size());
    }
  }
  std::string text;
  for (const Row& row : rows) {
    for (std::size_t column = 0; column < widths.size(); ++column) {
      text.append(row[column]);
      text.append(widths[column] - row[column].size() + 2, ' ');
    }
    text.append(row[3]);
    text.push_back('\n');
  }
  return text;
}

std::string formatJson(std::span<const Answer> answers) {
  if (answers.empty()) {
    return "[]\n";
  }
  std::string text = "[\n";
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const Answer& answer = answers[i];
    text.append("  {\"address\":");
    text.append(jsonString(platform::ipText(answer.sender)));
    if (answer.device) {
      text.append(",\"mac\":");
      text.append(jsonString(answer.device->mac));
      text.append(",\"ips\":[");
      for (std::size_t j = 0; j < answer.device->ips.size(); ++j) {
        text.append(j == 0 ? "" : ",");
        text.append(jsonString(answer.device->ips[j]));
      }
      text.append("]");
    } else {
      text.append(",\"malformed\":");
      text.append(jsonString(answer.malformed));
    }
    text.append(",\"ms\":");
    text.append(std::to_string(answer.milliseconds));
    text.append(i + 1 < answers.size() ? "},\n" : "}\n");
  }
  text.append("]\n");
  return text;
}

std::string escapeBytes(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\' && c != '"') {
      text.push_back(c);
    } else {
      appendHexEscape(text, "\\x", byte);
    }
  }
  return text;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte > 0x7e) {
      appendHexEscape(out, "\\u00", byte);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace discover

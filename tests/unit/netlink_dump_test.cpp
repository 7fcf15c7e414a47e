// The reading of both route tables through a stand-in kernel: dumps marked
// interrupted are read again from the start, a bounded number of times.

#include "platform/netlink_dump.h"

#include <gtest/gtest.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/netlink_builder.h"
#include "support/netlink_print.h"

namespace {

using namespace netlink_builder;
using platform::AddrRecord;
using platform::LinkRecord;
using platform::NetlinkFailure;
using platform::NetlinkStep;
using platform::RouteTables;
using std::chrono::milliseconds;

// One answer: its datagrams, each a list of messages. Messages that carry
// the builder's kSeq get the sequence number of the request they answer.
using Answer = std::vector<std::vector<Message>>;

// Stands in for the kernel: answers the requests of a reading, in order, with
// the answers of the script, and notes what was asked and how long the
// reading paused.
class ScriptedKernel {
 public:
  // Each Answer in the script serves one request, in the order the requests arrive; a request past
  // the end of the script fails the test.
  explicit ScriptedKernel(std::vector<Answer> script) : script_(std::move(script)) {}

  // The three callbacks capture this, so the kernel must outlive every use of the returned
  // exchange. The pause callback only records its duration, so a reading under test never actually
  // sleeps.
  platform::NetlinkExchange exchange() {
    return {
        .send = [this](std::span<const std::byte> request) { return send(request); },
        .receive = [this](std::span<std::byte> buffer) { return receive(buffer); },
        .pause = [this](milliseconds duration) { pauses.push_back(duration); },
    };
  }

  std::vector<std::uint16_t> asked;  // RTM_GETLINK or RTM_GETADDR, per request
  // The nlmsg_seq of each request, in order; the test expects 1, 2, 3 and so on.
  std::vector<std::uint32_t> sequences;
  // The durations the reading asked to wait, in order; they are compared with the pauses a Case
  // expects.
  std::vector<milliseconds> pauses;

 private:
  // Reads the request's netlink header and checks that it asks for a dump. It records the type and
  // sequence, then queues the next scripted answer as encoded datagrams for receive to hand out.
  base::Result<void, NetlinkFailure> send(std::span<const std::byte> request) {
    nlmsghdr header{};
    EXPECT_GE(request.size(), sizeof(header));
    // memcpy copies the header out of a byte span that need not be aligned. The min stops a
    // request shorter than a header from being read past its end, while EXPECT_GE above still
    // reports that case.
    std::memcpy(&header, request.data(), std::min(request.size(), sizeof(header)));
    EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
    asked.push_back(header.nlmsg_type);
    sequences.push_back(header.nlmsg_seq);
    // A reading must drain an answer to its last datagram before it sends the next request, so
    // datagrams still queued here mean it stopped early.
    EXPECT_TRUE(pending_.empty()) << "a request before the last answer was read to its end";
    if (next_ == script_.size()) {
      ADD_FAILURE() << "request " << asked.size() << " beyond the script";
      // Returns a RIB-step failure, so the reading gets an error instead of an answer.
      return base::Failed{NetlinkFailure{NetlinkStep::kRib, ECONNREFUSED}};
    }
    // Each messages vector is copied, so rewriting seq below leaves the script unchanged; each
    // copy becomes one datagram.
    for (std::vector<Message> messages : script_[next_++]) {
      Bytes datagram;
      for (Message& message : messages) {
        // A message left at kSeq takes the request's number, for example 4 for the fourth request.
        // Any other seq, such as the one leftOver sets, is kept as it is.
        message.seq = message.seq == kSeq ? header.nlmsg_seq : message.seq;
        const Bytes encoded = encode(message);
        datagram.insert(datagram.end(), encoded.begin(), encoded.end());
      }
      pending_.push_back(datagram);
    }
    return {};
  }

  // Hands out the queued datagrams one per call, first in first out, and returns each one's size
  // as a socket receive would.
  base::Result<std::size_t, NetlinkFailure> receive(std::span<std::byte> buffer) {
    if (pending_.empty()) {
      ADD_FAILURE() << "a receive after the whole answer";
      return base::Failed{NetlinkFailure{NetlinkStep::kRib, EAGAIN}};
    }
    const Bytes datagram = pending_.front();
    pending_.pop_front();
    std::copy(datagram.begin(), datagram.end(), buffer.begin());
    return datagram.size();
  }

  // The scripted answers, the index of the next one to use, and the datagrams of the current
  // answer not yet received.
  std::vector<Answer> script_;
  std::size_t next_ = 0;
  std::deque<Bytes> pending_;
};

// Sets NLM_F_DUMP_INTR, the flag the kernel puts on dump messages when the dumped table changed
// during the dump.
Message interrupted(Message message) {
  message.flags |= NLM_F_DUMP_INTR;
  return message;
}

// A marked message of an earlier dump, left over on the socket.
Message leftOver(Message message) {
  // Because this seq is not kSeq, send does not replace it, so the message keeps kSeq + 1 instead
  // of taking the request's number.
  message.seq = kSeq + 1;
  return interrupted(message);
}

// An IPv4 /24 address message on link index whose only attribute is IFA_LOCAL, set to
// 192.0.2.last.
Message inet(std::uint32_t index, unsigned last) {
  return addr(AF_INET, 24, index, {Attr{.type = IFA_LOCAL, .payload = bytes({192, 0, 2, last})}});
}

// The record the test expects from inet(index, last): local is present, and address is absent
// because the message has no IFA_ADDRESS.
AddrRecord inetRecord(std::uint32_t index, unsigned last) {
  return AddrRecord{.family = AF_INET,
                    .prefixLength = 24,
                    .index = index,
                    .local = platform::IpAddressBytes::of(bytes({192, 0, 2, last})),
                    .address = {}};
}

const Bytes kMac = bytes({0x02, 0x00, 0x5e, 0x00, 0x53, 0x01});

// The record expected from the builder's link(index, type, address): flags are 0 and the name is
// nic with its NUL, the name every builder link carries.
LinkRecord linkRecord(std::int32_t index, std::uint16_t type, const Bytes& address) {
  return LinkRecord{.index = index,
                    .type = type,
                    .hardwareAddress = platform::HardwareAddress::of(address),
                    .flags = 0,
                    .name = platform::InterfaceName::of(bytes({'n', 'i', 'c', 0}))};
}

// The links: loopback (1) and an Ethernet link (2), in one datagram;
// `interruptAt` marks the message of that position (2: NLMSG_DONE).
Answer links(int interruptAt = -1) {
  // Positions 0, 1 and 2 hold link 1, link 2 and NLMSG_DONE; the default of -1 marks none of them.
  std::vector<Message> messages = {link(1, ARPHRD_LOOPBACK, Bytes(6)), link(2, ARPHRD_ETHER, kMac),
                                   done()};
  if (interruptAt >= 0) {
    messages[static_cast<std::size_t>(interruptAt)] =
        interrupted(messages[static_cast<std::size_t>(interruptAt)]);
  }
  // The braces around messages make an answer of a single datagram.
  return {messages};
}
const std::vector<LinkRecord> kLinks = {linkRecord(1, ARPHRD_LOOPBACK, Bytes(6)),
                                        linkRecord(2, ARPHRD_ETHER, kMac)};

// The addresses 192.0.2.1 to .3 on link 2, one datagram each, NLMSG_DONE in
// the last. An interrupted answer shows what such an answer may hold: .2 a
// second time and .3 missing; `interruptAt` is the datagram whose first
// message is marked.
Answer addrs() {
  return {{inet(2, 1)}, {inet(2, 2)}, {inet(2, 3), done()}};
}
Answer interruptedAddrs(std::size_t interruptAt) {
  // The third datagram repeats .2 where .3 belongs, so a reading that accepted this answer would
  // return a wrong table.
  Answer answer = {{inet(2, 1)}, {inet(2, 2)}, {inet(2, 2), done()}};
  // Only the first message of the chosen datagram is marked; for example, interruptAt 2 marks the
  // repeated .2 just before NLMSG_DONE.
  answer[interruptAt].front() = interrupted(answer[interruptAt].front());
  return answer;
}
const std::vector<AddrRecord> kAddrs = {inetRecord(2, 1), inetRecord(2, 2), inetRecord(2, 3)};

// Short names for the request types, so the expected request lists stay readable.
constexpr std::uint16_t L = RTM_GETLINK;
constexpr std::uint16_t A = RTM_GETADDR;

// One scenario: the scripted answers, the tables the reading must return, the request types it
// must send and the pauses it must take.
struct Case {
  const char* name;
  std::vector<Answer> script;
  RouteTables tables;
  std::vector<std::uint16_t> asked;
  std::vector<milliseconds> pauses;
};

// Concatenates the answers the given number of times. For example, two answers repeated 5 times
// give a script of 10 answers, one reading of both dumps per repetition.
std::vector<Answer> repeated(std::vector<Answer> answers, int times) {
  std::vector<Answer> script;
  for (int i = 0; i < times; ++i) {
    script.insert(script.end(), answers.begin(), answers.end());
  }
  return script;
}

// Requests L, A repeated `times` times.
std::vector<std::uint16_t> pairs(int times) {
  // For example, pairs(2) is L, A, L, A: two full readings.
  std::vector<std::uint16_t> asked;
  for (int i = 0; i < times; ++i) {
    asked.insert(asked.end(), {L, A});
  }
  return asked;
}

TEST(ReadRouteTables, InterruptedDumpsAreReadAgainFromTheStart) {
  // What both tables hold when no reading settled.
  const base::Failed unsettled{platform::kTablesUnsettled};
  const base::Failed noBuffer{NetlinkFailure{NetlinkStep::kRib, ENOBUFS}};
  const base::Failed denied{NetlinkFailure{NetlinkStep::kRib, EPERM}};
  // Every pause the reading may take. The cases that use up all six readings expect each of these
  // pauses, in order.
  const std::vector<milliseconds> allPauses(platform::kPausesBetweenReadings.begin(),
                                            platform::kPausesBetweenReadings.end());
  // In the link-dump case, links(1) marks link 2 and links(2) marks NLMSG_DONE. Links are
  // therefore asked three times, with pauses of 1 ms and then 2 ms, before a single address dump.
  // An address on link 3, which is missing from the link table, also forces a new reading.
  const Case cases[] = {
      {"nothing changes", {links(), addrs()}, {kLinks, kAddrs}, {L, A}, {}},
      {"address dump marked on its first datagram",
       {links(), interruptedAddrs(0), links(), addrs()},
       {kLinks, kAddrs},
       pairs(2),
       {milliseconds(1)}},
      {"address dump marked on a middle datagram",
       {links(), interruptedAddrs(1), links(), addrs()},
       {kLinks, kAddrs},
       pairs(2),
       {milliseconds(1)}},
      {"address dump marked on its last datagram",
       {links(), interruptedAddrs(2), links(), addrs()},
       {kLinks, kAddrs},
       pairs(2),
       {milliseconds(1)}},
      {"address dump marked at NLMSG_DONE alone",
       {links(),
        {{inet(2, 1)}, {inet(2, 2)}, {inet(2, 3)}, {interrupted(done())}},
        links(),
        addrs()},
       {kLinks, kAddrs},
       pairs(2),
       {milliseconds(1)}},
      {"link dump marked, at a link and at NLMSG_DONE",
       {links(1), links(2), links(), addrs()},
       {kLinks, kAddrs},
       {L, L, L, A},
       {milliseconds(1), milliseconds(2)}},
      {"a mark on another dump's message counts for nothing",
       {links(), {{leftOver(inet(2, 9)), inet(2, 1)}, {inet(2, 2)}, {inet(2, 3), done()}}},
       {kLinks, kAddrs},
       {L, A},
       {}},
      {"an address on a link the link table did not have yet",
       {links(), {{inet(2, 1), inet(3, 7), done()}}, links(), addrs()},
       {kLinks, kAddrs},
       pairs(2),
       {milliseconds(1)}},
      {"settles at the last try",
       [&] {
         // Five interrupted readings, then a clean sixth one.
         std::vector<Answer> script = repeated({links(), interruptedAddrs(1)}, 5);
         script.insert(script.end(), {links(), addrs()});
         return script;
       }(),
       {kLinks, kAddrs},
       pairs(6),
       allPauses},
      {"never settles",
       repeated({links(), interruptedAddrs(1)}, 6),
       {unsettled, unsettled},
       pairs(6),
       allPauses},
      {"links never settle",
       repeated({links(0)}, 6),
       {unsettled, unsettled},
       std::vector<std::uint16_t>(6, L),
       allPauses},
      {"a failed address dump is not tried again",
       {links(), {{inet(2, 1)}, {Message{error(-ENOBUFS)}}}},
       {kLinks, noBuffer},
       {L, A},
       {}},
      {"a failed link dump leaves the addresses unread",
       {{{error(-EPERM)}}},
       {denied, denied},
       {L},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh kernel for each case, so the recorded requests and pauses start empty.
    ScriptedKernel kernel(c.script);
    const RouteTables tables = platform::readRouteTables(kernel.exchange());
    EXPECT_EQ(tables.links, c.tables.links);
    EXPECT_EQ(tables.addrs, c.tables.addrs);
    EXPECT_EQ(kernel.asked, c.asked);
    EXPECT_EQ(kernel.pauses, c.pauses);
    // Every request has a sequence number of its own.
    for (std::size_t i = 0; i < kernel.sequences.size(); ++i) {
      // Numbering starts at 1 and goes up by one per request, retries included.
      EXPECT_EQ(kernel.sequences[i], i + 1);
    }
  }
}

}  // namespace

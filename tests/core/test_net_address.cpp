// Which peer addresses count as internal for the redirect rule of the statistics request.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net_address.h"

namespace {

using velkor::net::is_internal_address;

TEST(InternalAddress, LoopbackPrivateLinkLocalAndUnreadableAreInternal) {
    const std::vector<std::string> internal = {
        "127.0.0.1",
        "127.255.0.9",
        "10.0.0.1",
        "172.16.0.1",
        "172.31.255.1",
        "192.168.1.20",
        "169.254.169.254",
        "100.64.0.1",
        "0.0.0.0",
        "::1",
        "::",
        "[::1]",
        "fe80::1",
        "fe80::1%eth0",
        "fd12:3456::1",
        "fc00::1",
        "::ffff:127.0.0.1",
        "::ffff:10.1.2.3",
        "::ffff:7f00:1",
        "255.255.255.255",
        "not an address",
        "",
        "1.2.3",
        "1.2.3.4.5",
        "256.1.1.1",
        "1:2:3:4:5:6:7:8:9",
        "12345::1",
        "1::2::3",
    };
    for (const auto& address : internal) {
        EXPECT_TRUE(is_internal_address(address)) << address;
    }
}

TEST(InternalAddress, PublicAddressesAreNot) {
    const std::vector<std::string> external = {
        "8.8.8.8",         "172.15.255.255",
        "172.32.0.1",      "192.169.0.1",
        "100.128.0.1",     "169.255.0.1",
        "11.0.0.1",        "2001:db8::1",
        "2606:4700::1111", "[2001:4860:4860::8888]",
        "::ffff:8.8.4.4",  "1:2:3:4:5:6:7:8",
        "fec0::1",
    };
    for (const auto& address : external) {
        EXPECT_FALSE(is_internal_address(address)) << address;
    }
}

}  // namespace

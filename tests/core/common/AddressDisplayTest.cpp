// What the address field shows of an address: decoded where that reads the same, encoded where a
// decoded character could disguise the address.
#include <gtest/gtest.h>

#include "core/common/URLPolicy.h"

using namespace ostrel;

TEST(AddressDisplay, CharactersThatCanDisguiseAnAddressStayEncoded) {
    struct Case {
        const char* address;
        const char* shown;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8150/page/%E2%80%AEmoc.knabx-%0Aline2%FF%FEend",
         "127.0.0.1/page/%E2%80%AEmoc.knabx-%0Aline2%FF%FEend"},
        {"https://a.test/%E4%B8%AD%E6%96%87/caf%C3%A9", "a.test/中文/café"},  // readable text decodes
        {"https://a.test/a%20b%09c%0D%00", "a.test/a b%09c%0D%00"},           // controls
        {"https://a.test/a%20%20", "a.test/a%20%20"},                         // spaces at the end
        {"https://a.test/x%2Fy%3Fz%23w%25", "a.test/x%2Fy%3Fz%23w%25"},       // delimiters keep their meaning
        {"https://a.test/%E2%88%95evil%EF%BC%8Fpath", "a.test/%E2%88%95evil%EF%BC%8Fpath"},  // slash look-alikes
        {"https://a.test/%E2%80%8Bzw%E2%81%A6iso%C2%AD%EF%BB%BF", "a.test/%E2%80%8Bzw%E2%81%A6iso%C2%AD%EF%BB%BF"},
        {"https://a.test/%C2%A0nbsp%E3%80%80ideo%E2%80%A8ls", "a.test/%C2%A0nbsp%E3%80%80ideo%E2%80%A8ls"},
        {"https://a.test/%C3", "a.test/%C3"},              // a cut-off character
        {"https://a.test/%C0%AF", "a.test/%C0%AF"},        // an overlong "/"
        {"https://a.test/%ED%A0%80", "a.test/%ED%A0%80"},  // an encoded surrogate
        {"https://a.test/%7E%41%2d", "a.test/~A-"},
        {"https://a.test/%zz%4", "https://a.test/%zz%4"},  // not an address: shown whole
        {"https://a.test/", "a.test"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLPolicy::displayAddress(c.address), c.shown) << c.address;
    }
}

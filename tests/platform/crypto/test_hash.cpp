// Hashes of the provider against published values, pieces against the whole,
// and the provider's load and random bytes.
#include "crypto_test_util.h"

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/provider.h"

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <cstring>

namespace {

using namespace tarmin::crypto;
using namespace tarmin::test::crypto;

struct Vector {
    HashAlg alg;
    const char *message;
    const char *digest;
};

// GOST R 34.11-94 with the CryptoPro parameters, and the first example of
// GOST R 34.11-2012 (63 bytes of digits).
const Vector kVectors[] = {
    {HashAlg::Gost94, "abc", "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c"},
    {HashAlg::Gost94, "message digest", "bc6041dd2aa401ebfa6e9886734174febdb4729aa972d60f549ac39b29721ba0"},
    {HashAlg::Gost94, "This is message, length=32 bytes",
     "2cefc2f7b7bdc514e18ea57fa74ff357e7fa17d652c75f69cb1be7893ede48eb"},
    {HashAlg::Gost94, "Suppose the original message has length = 50 bytes",
     "c3730c5cbccacf915ac292676f21e8bd4ef75331d9405e5f1a61dc3130a65011"},
    {HashAlg::Streebog256, "012345678901234567890123456789012345678901234567890123456789012",
     "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500"},
    {HashAlg::Streebog512, "012345678901234567890123456789012345678901234567890123456789012",
     "1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa"
     "00ad30f8767b3a82384c6574f024c311e2a481332b08ef7f41797891c1646f48"},
};

TEST(Hash, PublishedVectors) {
    for (const Vector &v : kVectors) {
        auto h = hash(v.alg, v.message, std::strlen(v.message));
        ASSERT_TRUE(h) << v.message;
        EXPECT_EQ(v.digest, hex(*h)) << v.message;
    }
}

TEST(Hash, PiecesGiveTheHashOfTheWhole) {
    std::string data(100000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + (i >> 8));
    for (HashAlg alg : {HashAlg::Gost94, HashAlg::Streebog256, HashAlg::Streebog512}) {
        auto whole = hash(alg, data.data(), data.size());
        ASSERT_TRUE(whole);
        Hasher h(alg);
        ASSERT_TRUE(h.ok());
        EXPECT_EQ(whole->size(), h.size());
        // Pieces that cross block boundaries at odd places.
        size_t pos = 0, step = 1;
        while (pos < data.size()) {
            size_t n = std::min(step, data.size() - pos);
            ASSERT_TRUE(h.update(data.data() + pos, n));
            pos += n;
            step = step * 3 + 1;
        }
        EXPECT_EQ(*whole, *h.finish());
    }
}

TEST(Hash, DigestOidsOfTheAlgorithms) {
    EXPECT_EQ("1.2.643.2.2.9", oid_text(OBJ_nid2obj(EVP_MD_type(digest_of(HashAlg::Gost94)))));
    EXPECT_EQ("1.2.643.7.1.1.2.2", oid_text(OBJ_nid2obj(EVP_MD_type(digest_of(HashAlg::Streebog256)))));
}

TEST(Provider, LoadsWithoutSystemConfigurationAndGivesRandomBytes) {
    EXPECT_TRUE(ensure_provider());
    EXPECT_TRUE(provider_error_text().empty());
    EXPECT_EQ(0u, std::string(kProviderName).rfind("Kelvoria", 0));
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(random_bytes(a, sizeof a));
    ASSERT_TRUE(random_bytes(b, sizeof b));
    EXPECT_NE(hex(a, sizeof a), hex(b, sizeof b));
    EXPECT_NE(std::string(64, '0'), hex(a, sizeof a));
}

TEST(Provider, KeysOfEachGenerationSurvivePem) {
    for (KeyAlg alg : {KeyAlg::Gost2001, KeyAlg::Gost2012_256, KeyAlg::Gost2012_512}) {
        auto key = generate_key(alg);
        ASSERT_TRUE(key);
        EXPECT_EQ(alg, key_alg_of(key.get()));
        auto pem = private_key_to_pem(key.get());
        ASSERT_TRUE(pem);
        auto back = private_key_from_pem(*pem);
        ASSERT_TRUE(back);
        EXPECT_EQ(1, EVP_PKEY_eq(key.get(), back.get()));
    }
    EXPECT_FALSE(private_key_from_pem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
}

} // namespace

// Certificate stores on disk and in memory: layout, dispositions, searches,
// private keys, revocation lists, enumeration, and what other programs
// change behind a store's back.
#include "crypto_test_util.h"
#include "pipe_guard.h"
#include "test_pki.h"

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>

namespace {

using namespace tarmin::crypto;
using namespace tarmin::test;
using namespace tarmin::test::crypto;
namespace fs = std::filesystem;

class Stores : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new Issued(make_root("Store Root"));
        alice_ = new Issued(make_user("Alice", "alice@tarmin.test", *root_));
        bob_ = new Issued(make_user("Bob", "Bob@Tarmin.Test", *root_, KeyAlg::Gost2001));
        CertSpec spec;
        spec.subject = "CN=Carol, O=Tarmin Test, C=RU";
        spec.issuer_cert = root_->cert.get();
        spec.issuer_key = root_->key.get();
        spec.key_usage = kKuDigitalSignature | kKuKeyEncipherment;
        spec.emails = {"carol@tarmin.test"};
        spec.other_names = {{kOidOtherNameEx, "/o=Tarmin/cn=Recipients/cn=carol"},
                            {kOidOtherNameNotes, "CN=Carol Notes/O=Tarmin"}};
        carol_ = new Issued(issue_or_fail(spec));
    }
    static void TearDownTestSuite() {
        delete root_;
        delete alice_;
        delete bob_;
        delete carol_;
    }
    void SetUp() override {
        // Every test starts with empty stores of its own.
        fs::remove_all(certstores_root());
        forget_store_cache();
    }
    static fs::path store_dir(const std::string &system, const std::string &location = "CurrentUser") {
        return certstores_root() / location / system / ".Default";
    }
    static Issued *root_, *alice_, *bob_, *carol_;
};
Issued *Stores::root_ = nullptr;
Issued *Stores::alice_ = nullptr;
Issued *Stores::bob_ = nullptr;
Issued *Stores::carol_ = nullptr;

TEST_F(Stores, CertificatesAreDerFilesNamedByTheirSha1Thumbprint) {
    auto store = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
    ASSERT_TRUE(store);
    EXPECT_EQ("AddressBook\\.Default", store->name());
    ASSERT_TRUE(store->add(alice_->cert, AddDisposition::New));

    auto dir = store_dir("AddressBook");
    ASSERT_EQ(fs::path(certstores_root()), fs::path(tarmin::test::home()) / "certstores");
    auto file = dir / (alice_->cert->thumbprint() + ".cer");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(string_of(alice_->cert->der()), read_file(file));

    // The name is the SHA-1 of the DER as openssl reports it.
    std::string out;
    ASSERT_EQ(0, openssl({"x509", "-inform", "DER", "-in", file.string(), "-noout", "-fingerprint", "-sha1"}, &out));
    out.erase(std::remove(out.begin(), out.end(), ':'), out.end());
    EXPECT_NE(std::string::npos, out.find(alice_->cert->thumbprint())) << out;
}

TEST_F(Stores, AddDispositionsNewUseExistingReplace) {
    auto store = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
    ASSERT_TRUE(store->add(alice_->cert, AddDisposition::New));
    EXPECT_FALSE(store->add(alice_->cert, AddDisposition::New));
    EXPECT_EQ(kErrExists, last_error());

    // UseExisting hands out the stored object: a copy decoded from the file.
    auto copy = Certificate::from_der(alice_->cert->der().data(), alice_->cert->der().size());
    forget_store_cache();
    store = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
    auto kept = store->add(copy, AddDisposition::UseExisting);
    ASSERT_TRUE(kept);
    EXPECT_NE(copy.get(), kept.get());
    EXPECT_EQ(copy->der(), kept->der());

    auto replaced = store->add(copy, AddDisposition::ReplaceExisting);
    EXPECT_EQ(copy.get(), replaced.get());
    EXPECT_EQ(1u, store->count());
    EXPECT_FALSE(store->add(nullptr, AddDisposition::ReplaceExisting));
    EXPECT_EQ(kErrInvalidArg, last_error());
}

TEST_F(Stores, FindsByIssuerAndSerialWhateverTheLeadingZeros) {
    auto store = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
    store->add(alice_->cert, AddDisposition::New);
    store->add(bob_->cert, AddDisposition::New);
    Bytes serial = bob_->cert->serial_le();
    auto found = store->find_by_issuer_serial(bob_->cert->issuer_der(), serial);
    ASSERT_TRUE(found);
    EXPECT_EQ(bob_->cert->thumbprint(), found->thumbprint());
    // Insignificant zero bytes at the most significant end do not matter.
    serial.push_back(0);
    serial.push_back(0);
    EXPECT_TRUE(store->find_by_issuer_serial(bob_->cert->issuer_der(), serial));

    Bytes other = bob_->cert->serial_le();
    other[0] ^= 1;
    EXPECT_FALSE(store->find_by_issuer_serial(bob_->cert->issuer_der(), other));
    EXPECT_EQ(kErrNotFound, last_error());
    EXPECT_FALSE(store->find_by_issuer_serial(bob_->cert->subject_der(), bob_->cert->serial_le()));
}

TEST_F(Stores, MailSearchesAttributeExactlyMailNameWithoutCase) {
    auto store = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
    for (auto *u : {alice_, bob_, carol_}) store->add(u->cert, AddDisposition::New);

    // The subject's e-mail attribute compares exactly, as the system's
    // attribute search does.
    EXPECT_EQ(1u, store->find_by_subject_email("Bob@Tarmin.Test").size());
    EXPECT_TRUE(store->find_by_subject_email("bob@tarmin.test").empty());
    // The mail name compares without regard to case.
    auto bobs = store->find_by_mail_name("BOB@tarmin.TEST");
    ASSERT_EQ(1u, bobs.size());
    EXPECT_EQ(bob_->cert->thumbprint(), bobs[0]->thumbprint());
    // Carol's mail name is the rfc822 name of her alternative name.
    EXPECT_EQ("carol@tarmin.test", carol_->cert->mail_name());
    EXPECT_EQ(1u, store->find_by_mail_name("Carol@tarmin.test").size());
    EXPECT_TRUE(store->find_by_mail_name("nobody@tarmin.test").empty());
}

TEST_F(Stores, OtherNamesAreFoundByIdentifierAndValue) {
    auto store = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
    store->add(carol_->cert, AddDisposition::New);
    store->add(alice_->cert, AddDisposition::New);
    auto names = carol_->cert->other_names();
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(kOidOtherNameEx, names[0].oid);
    EXPECT_EQ("/o=Tarmin/cn=Recipients/cn=carol", names[0].value);

    EXPECT_EQ(1u, store->find_by_other_name(kOidOtherNameEx, "/O=TARMIN/cn=recipients/CN=Carol").size());
    EXPECT_EQ(1u, store->find_by_other_name(kOidOtherNameNotes, "CN=Carol Notes/O=Tarmin").size());
    // The value of one kind is not found under the other.
    EXPECT_TRUE(store->find_by_other_name(kOidOtherNameNotes, "/o=Tarmin/cn=Recipients/cn=carol").empty());
}

TEST_F(Stores, RemoveDeletesCertificateAndItsKey) {
    auto store = CertStore::open(StoreLocation::CurrentUser, "MY");
    store->add(alice_->cert, AddDisposition::New);
    ASSERT_TRUE(store->set_private_key(*alice_->cert, alice_->key.get(), kProviderName));
    auto dir = store_dir("MY");
    ASSERT_TRUE(fs::exists(dir / (alice_->cert->thumbprint() + ".key")));
    ASSERT_TRUE(store->remove(*alice_->cert));
    EXPECT_FALSE(fs::exists(dir / (alice_->cert->thumbprint() + ".cer")));
    EXPECT_FALSE(fs::exists(dir / (alice_->cert->thumbprint() + ".key")));
    EXPECT_EQ(0u, store->count());
    EXPECT_FALSE(store->remove(*alice_->cert));
    EXPECT_EQ(kErrNotFound, last_error());
}

TEST_F(Stores, PrivateKeysOfMyAreTheOwnersOnlyAndMustMatchTheCertificate) {
    auto store = CertStore::open(StoreLocation::CurrentUser, "MY");
    store->add(alice_->cert, AddDisposition::New);
    store->add(bob_->cert, AddDisposition::New);
    EXPECT_FALSE(store->private_key(*alice_->cert));
    EXPECT_EQ(kErrNoKey, last_error());

    ASSERT_TRUE(store->set_private_key(*alice_->cert, alice_->key.get(), kProviderName));
    struct stat st {};
    ASSERT_EQ(0, ::stat((store_dir("MY") / (alice_->cert->thumbprint() + ".key")).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, ::stat(store_dir("MY").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, ::stat((certstores_root() / "CurrentUser" / "MY").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    std::string provider;
    auto key = store->private_key(*alice_->cert, &provider);
    ASSERT_TRUE(key);
    EXPECT_EQ(1, EVP_PKEY_eq(key.get(), alice_->key.get()));
    EXPECT_EQ(0u, provider.rfind("Kelvoria", 0));

    // A key file that belongs to another certificate is not handed out.
    fs::copy_file(store_dir("MY") / (alice_->cert->thumbprint() + ".key"),
                  store_dir("MY") / (bob_->cert->thumbprint() + ".key"));
    EXPECT_FALSE(store->private_key(*bob_->cert));
    EXPECT_EQ(kErrBadKeyset, last_error());

    auto memory = CertStore::open_memory();
    EXPECT_FALSE(memory->set_private_key(*alice_->cert, alice_->key.get(), kProviderName));
}

TEST_F(Stores, RevocationListsAreKeptAndNameTheirCertificates) {
    std::string error;
    auto crl = tarmin::tmncert::make_crl(*root_->cert, root_->key.get(), {{bob_->cert->serial_le(), time(nullptr)}},
                                         time(nullptr) - 60, time(nullptr) + 86400, &error);
    ASSERT_TRUE(crl) << error;
    EXPECT_TRUE(crl->lists(*bob_->cert));
    EXPECT_FALSE(crl->lists(*alice_->cert));
    // Same serial, other issuer: not listed.
    auto other_root = make_root("Other Root");
    auto crl_other = tarmin::tmncert::make_crl(*other_root.cert, other_root.key.get(),
                                               {{bob_->cert->serial_le(), time(nullptr)}}, time(nullptr) - 60, 0,
                                               &error);
    ASSERT_TRUE(crl_other);
    EXPECT_FALSE(crl_other->lists(*bob_->cert));

    auto store = CertStore::open(StoreLocation::CurrentUser, "CA");
    ASSERT_TRUE(store->add_crl(crl, AddDisposition::New));
    EXPECT_FALSE(store->add_crl(crl, AddDisposition::New));
    EXPECT_EQ(kErrExists, last_error());
    EXPECT_TRUE(store->add_crl(crl, AddDisposition::UseExisting));
    EXPECT_TRUE(fs::exists(store_dir("CA") / (crl->thumbprint() + ".crl")));

    forget_store_cache();
    auto again = CertStore::open(StoreLocation::CurrentUser, "CA");
    auto crls = again->crls();
    ASSERT_EQ(1u, crls.size());
    EXPECT_EQ(crl->der(), crls[0]->der());
    EXPECT_EQ(std::vector<std::string>{bob_->cert->serial_hex()}, crls[0]->revoked_serials());
    ASSERT_TRUE(again->remove_crl(*crls[0]));
    EXPECT_TRUE(again->crls().empty());
}

TEST_F(Stores, EnumerationListsLocationsSystemAndPhysicalStores) {
    auto locations = store_locations();
    ASSERT_EQ(2u, locations.size());
    EXPECT_STREQ("CurrentUser", location_name(locations[0]));
    EXPECT_STREQ("LocalMachine", location_name(locations[1]));
    EXPECT_EQ(StoreLocation::LocalMachine, location_from_name("localmachine"));
    EXPECT_FALSE(location_from_name("Elsewhere"));

    fs::create_directories(certstores_root() / "CurrentUser" / "Partners" / ".Default");
    fs::create_directories(certstores_root() / "CurrentUser" / "AddressBook" / "Imported");
    auto systems = system_stores(StoreLocation::CurrentUser);
    for (const char *s : {"MY", "Root", "CA", "AddressBook", "Partners"})
        EXPECT_NE(systems.end(), std::find(systems.begin(), systems.end(), s)) << s;
    auto physical = physical_stores(StoreLocation::CurrentUser, "AddressBook");
    ASSERT_EQ(2u, physical.size());
    EXPECT_EQ(".Default", physical[0]);
    EXPECT_EQ("Imported", physical[1]);

    // Every physical store is visited; missing standard ones are skipped.
    CertStore::open(StoreLocation::CurrentUser, "AddressBook", "Imported")->add(alice_->cert, AddDisposition::New);
    CertStore::open(StoreLocation::LocalMachine, "Root")->add(root_->cert, AddDisposition::New);
    std::vector<std::string> visited;
    for_each_physical_store([&](const CertStore &s, StoreLocation loc, const std::string &sys, const std::string &phys) {
        visited.push_back(std::string(location_name(loc)) + "/" + sys + "/" + phys + ":" + std::to_string(s.count()));
        return true;
    });
    EXPECT_NE(visited.end(), std::find(visited.begin(), visited.end(), "CurrentUser/AddressBook/Imported:1"));
    EXPECT_NE(visited.end(), std::find(visited.begin(), visited.end(), "LocalMachine/Root/.Default:1"));
    EXPECT_EQ(visited.end(), std::find(visited.begin(), visited.end(), "CurrentUser/MY/.Default:0"));
}

TEST_F(Stores, NamesOutsideTheStoreTreeAreRefused) {
    EXPECT_FALSE(CertStore::open(StoreLocation::CurrentUser, "../../etc"));
    EXPECT_EQ(kErrInvalidArg, last_error());
    EXPECT_FALSE(CertStore::open(StoreLocation::CurrentUser, "MY", ".."));
    EXPECT_FALSE(CertStore::open(StoreLocation::CurrentUser, ""));
    EXPECT_FALSE(CertStore::open(StoreLocation::CurrentUser, "Nowhere", ".Default", false));
    EXPECT_EQ(kErrNotFound, last_error());
    // System store names compare without regard to case.
    CertStore::open(StoreLocation::CurrentUser, "AddressBook")->add(alice_->cert, AddDisposition::New);
    auto same = CertStore::open(StoreLocation::CurrentUser, "addressbook", ".Default", false);
    ASSERT_TRUE(same);
    EXPECT_EQ(1u, same->count());
}

TEST_F(Stores, ChangesByOtherProgramsAreSeenAndJunkIsIgnored) {
    auto store = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
    store->add(alice_->cert, AddDisposition::New);
    ASSERT_EQ(1u, store->find_by_mail_name("alice@tarmin.test").size());
    auto dir = store_dir("AddressBook");

    // Another program drops a certificate in and removes one.
    write_file(dir / (bob_->cert->thumbprint() + ".cer"), string_of(bob_->cert->der()));
    fs::remove(dir / (alice_->cert->thumbprint() + ".cer"));
    EXPECT_EQ(1u, store->find_by_mail_name("bob@tarmin.test").size());
    EXPECT_TRUE(store->find_by_mail_name("alice@tarmin.test").empty());

    // A file that is not a certificate, one with a wrong name, a stale index.
    write_file(dir / (std::string(40, 'A') + ".cer"), "not a certificate");
    write_file(dir / "notes.txt", "x");
    write_file(dir / ".index", "garbage header\nline\n");
    forget_store_cache();
    store = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
    EXPECT_EQ(1u, store->certificates().size());
    EXPECT_EQ(1u, store->find_by_mail_name("bob@tarmin.test").size());

    // An index that names certificates whose files are gone finds nothing.
    forget_store_cache();
    fs::remove(dir / (bob_->cert->thumbprint() + ".cer"));
    store = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
    EXPECT_TRUE(store->find_by_mail_name("bob@tarmin.test").empty());
}

TEST_F(Stores, IndexLetsANewProcessFindWithoutParsingEveryCertificate) {
    auto store = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
    for (auto *u : {alice_, bob_, carol_}) store->add(u->cert, AddDisposition::New);
    auto dir = store_dir("AddressBook");
    ASSERT_TRUE(fs::exists(dir / ".index"));
    forget_store_cache();
    // The index answers the search; the certificate found is then read.
    store = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
    auto found = store->find_by_other_name(kOidOtherNameNotes, "cn=carol notes/o=tarmin");
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(carol_->cert->der(), found[0]->der());
}

// A store holds plain files only: a named pipe or a symbolic link among its
// files is no certificate, list, key or index, and reading or writing the
// store never waits on one.
TEST_F(Stores, NamedPipesAndLinksInAStoreAreSkippedWithoutBlocking) {
    auto my = CertStore::open(StoreLocation::CurrentUser, "MY");
    ASSERT_TRUE(my->add(alice_->cert, AddDisposition::New));
    ASSERT_TRUE(my->set_private_key(*alice_->cert, alice_->key.get(), kProviderName));
    ASSERT_TRUE(my->add(bob_->cert, AddDisposition::New));
    CertStore::open(StoreLocation::CurrentUser, "CA");
    auto dir = store_dir("MY");
    std::vector<fs::path> pipes{dir / (std::string(40, 'F') + ".cer"), store_dir("CA") / (std::string(40, 'E') + ".crl"),
                                dir / (bob_->cert->thumbprint() + ".key"), dir / (alice_->cert->thumbprint() + ".kpi"),
                                dir / ".index"};
    for (const auto &p : pipes) ASSERT_TRUE(make_pipe(p)) << p;
    fs::create_symlink(dir / (alice_->cert->thumbprint() + ".cer"), dir / (std::string(40, 'D') + ".cer"));
    forget_store_cache();
    bool ended = ends_without_blocking(
        [&] {
            auto store = CertStore::open(StoreLocation::CurrentUser, "MY");
            EXPECT_EQ(2u, store->count());
            EXPECT_EQ(1u, store->find_by_mail_name("alice@tarmin.test").size());
            EXPECT_FALSE(store->private_key(*bob_->cert));
            EXPECT_EQ(kErrNotRegularFile, last_error());
            // The provider's name falls back to ours when its file is no file.
            std::string provider;
            EXPECT_TRUE(store->private_key(*alice_->cert, &provider));
            EXPECT_EQ(kProviderName, provider);
            EXPECT_TRUE(CertStore::open(StoreLocation::CurrentUser, "CA")->crls().empty());
            // Adding writes a new index in place of the pipe.
            EXPECT_TRUE(store->add(carol_->cert, AddDisposition::New));
        },
        pipes);
    EXPECT_TRUE(ended) << "a store read blocked on a named pipe";
    struct stat st {};
    ASSERT_EQ(0, ::lstat((dir / ".index").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// DER is told from PEM by its first bytes, whatever text a name holds; in
// PEM the first block named CERTIFICATE is the certificate, whatever stands
// before it.
TEST_F(Stores, CertificatesAreReadAsDerOrPemByTheirFirstBytes) {
    CertSpec spec;
    spec.subject = "CN=Dashes, OU=-----BEGIN CERTIFICATE-----, O=Tarmin Test, C=RU";
    spec.issuer_cert = root_->cert.get();
    spec.issuer_key = root_->key.get();
    Issued dashes = issue_or_fail(spec);
    ASSERT_TRUE(dashes.cert);
    const Bytes &der = dashes.cert->der();
    ASSERT_NE(std::string::npos, string_of(der).find("-----BEGIN "));
    auto back = Certificate::from_der(der.data(), der.size());
    ASSERT_TRUE(back) << std::hex << last_error();
    EXPECT_EQ(dashes.cert->thumbprint(), back->thumbprint());
    // A store keeps it and reads it back.
    auto store = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
    ASSERT_TRUE(store->add(back, AddDisposition::New));
    forget_store_cache();
    EXPECT_EQ(1u, CertStore::open(StoreLocation::CurrentUser, "AddressBook")->count());

    std::string pem = "-----BEGIN CERTIFICATE REQUEST-----\nMIIBAA==\n-----END CERTIFICATE REQUEST-----\n"
                      "-----BEGIN PRIVATE KEY-----\n!!not base64!!\n-----END PRIVATE KEY-----\n" +
                      alice_->cert->pem() + bob_->cert->pem();
    auto first = Certificate::from_der(pem.data(), pem.size());
    ASSERT_TRUE(first) << std::hex << last_error();
    EXPECT_EQ(alice_->cert->thumbprint(), first->thumbprint());
    // PEM with no certificate block is no certificate.
    std::string none = "-----BEGIN X509 CRL-----\nMIIBAA==\n-----END X509 CRL-----\n";
    EXPECT_FALSE(Certificate::from_der(none.data(), none.size()));
    EXPECT_EQ(kErrBadEncoding, last_error());
}

// The index is a cache: a line that does not hold (garbled, or written for
// a file that has changed since) hides no certificate, because a search that
// finds nothing is confirmed against the files before it says so.
TEST_F(Stores, AWrongIndexLineHidesNoCertificate) {
    auto store = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
    for (auto *u : {alice_, bob_, carol_}) ASSERT_TRUE(store->add(u->cert, AddDisposition::New));
    auto dir = store_dir("AddressBook");
    const std::string alice = alice_->cert->thumbprint();
    auto alice_found = [&] {
        forget_store_cache();
        auto s = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
        return s->find_by_mail_name("alice@tarmin.test").size() == 1 &&
               s->find_by_issuer_serial(alice_->cert->issuer_der(), alice_->cert->serial_le()) != nullptr;
    };
    ASSERT_TRUE(alice_found());
    // Every hexadecimal field of Alice's line zeroed.
    std::string text = read_file(dir / ".index");
    size_t at = text.find("\n" + alice);
    ASSERT_NE(std::string::npos, at);
    size_t end = text.find('\n', at + 1);
    std::string line = text.substr(at, end - at);
    line = std::regex_replace(line, std::regex("\t[0-9a-f]{16}"), "\t0000000000000000");
    write_file(dir / ".index", text.substr(0, at) + line + text.substr(end));
    EXPECT_TRUE(alice_found());
    // The file behind Alice's line now holds another certificate.
    Issued dave = make_user("Dave", "dave@tarmin.test", *root_);
    write_file(dir / (alice + ".cer"), string_of(dave.cert->der()));
    forget_store_cache();
    auto s = CertStore::open(StoreLocation::CurrentUser, "AddressBook");
    EXPECT_EQ(1u, s->find_by_mail_name("dave@tarmin.test").size());
    EXPECT_TRUE(s->find_by_mail_name("alice@tarmin.test").empty());
    EXPECT_EQ(1u, s->find_by_mail_name("bob@tarmin.test").size());
}

TEST_F(Stores, MemoryStoresKeepTheOrderOfAddingAndTouchNoDisk) {
    auto memory = CertStore::open_memory();
    EXPECT_TRUE(memory->is_memory());
    EXPECT_EQ("TMP_MEMORY", memory->name());
    memory->add(carol_->cert, AddDisposition::New);
    memory->add(alice_->cert, AddDisposition::New);
    memory->add(bob_->cert, AddDisposition::New);
    auto all = memory->certificates();
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ(carol_->cert, all[0]);
    EXPECT_EQ(alice_->cert, all[1]);
    EXPECT_EQ(bob_->cert, all[2]);
    EXPECT_FALSE(fs::exists(certstores_root()));
    ASSERT_TRUE(memory->remove(*alice_->cert));
    EXPECT_EQ(2u, memory->count());
    EXPECT_TRUE(memory->find_by_mail_name("alice@tarmin.test").empty());
}

} // namespace

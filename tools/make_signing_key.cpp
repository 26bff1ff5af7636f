// make-signing-key: makes the key pair a signed release is signed with.
//
// The secret key goes into a new file, readable by its owner only (one line
// of base64); it stays with the operator and never goes onto the update
// server. The public key is printed as one line of base64: it goes into
// every installation's update.hosts as "签名公钥=<key>".

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "update/SignedList.h"

namespace {

void printUsage(std::ostream& out) {
    out << "usage: make-signing-key --output FILE\n"
           "  --output FILE   where to write the new secret key (mode 0600; an existing\n"
           "                  file is never overwritten)\n"
           "Prints the public key, one line of base64, for update.hosts (签名公钥=...).\n";
}

bool writeNew(const std::string& path, const std::string& content) {
    // O_EXCL: a key in use is never replaced by accident.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << "make-signing-key: cannot create '" << path << "': " << std::strerror(errno)
                  << "\n";
        return false;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    const bool ok = done == content.size() && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok) {
        std::cerr << "make-signing-key: cannot write '" << path << "'\n";
        (void)::unlink(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(std::cout);
            return 0;
        }
        if (arg.rfind("--output=", 0) == 0) {
            output = arg.substr(9);
        } else if (arg == "--output" && i + 1 < argc) {
            output = argv[++i];
        } else {
            std::cerr << "make-signing-key: unexpected argument '" << arg << "'\n";
            printUsage(std::cerr);
            return 2;
        }
    }
    if (output.empty()) {
        printUsage(std::cerr);
        return 2;
    }
    if (sodium_init() < 0) {
        std::cerr << "make-signing-key: the crypto library cannot start\n";
        return 1;
    }
    PublicKey publicKey{};
    SecretKey secretKey{};
    (void)crypto_sign_keypair(publicKey.data(), secretKey.data());
    std::string secretText = toBase64(secretKey.data(), secretKey.size()) + "\n";
    sodium_memzero(secretKey.data(), secretKey.size());
    const bool written = writeNew(output, secretText);
    sodium_memzero(secretText.data(), secretText.size());
    if (!written) return 1;
    std::cout << toBase64(publicKey.data(), publicKey.size()) << "\n";
    return 0;
}

/*
 * Holds the process-wide transfer settings: the timings and the certificate file are globals that
 * the setters overwrite and the getters return by reference.
 */
#include "transfer/TransferLimits.h"

#include <cstdlib>
#include <string>

namespace {

TransferTimings timings;
std::string certificates;

}  // namespace

bool verboseTransfers() {
    // Read once, at the first call, so a later change to the environment is not seen.
    static const bool verbose = [] {
        const char* value = std::getenv("LAUNCHER_CURL_VERBOSE");
        return value != nullptr && *value != '\0' && std::string(value) != "0";
    }();
    return verbose;
}

const TransferTimings& transferTimings() { return timings; }

void setTransferTimings(const TransferTimings& newTimings) { timings = newTimings; }

void setTrustedCertificates(const std::string& pemFile) { certificates = pemFile; }

const std::string& trustedCertificates() { return certificates; }

// How long and how much one transfer may take. Every answer is bounded, and
// every attempt ends in reasonable time whatever a server does.
//
// The values are the launcher's; tests of whole runs shorten the times
// through setTransferTimings before anything is transferred.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

struct TransferTimings {
    // Whole-request limit of the requests that the window's thread waits
    // for: the description, the reports, the log upload.
    long requestSeconds = 30;
    // Every request: the time a connection may take to be made.
    long connectSeconds = 30;
    // Listed files have no whole-request limit, so an honest slow server
    // delivers any file; an attempt ends when it stays below
    // stallBytesPerSecond for stallSeconds.
    long stallSeconds = 30;
    long stallBytesPerSecond = 1024;
};

// Whether libcurl's trace of every request goes to the standard error: only
// when the environment variable LAUNCHER_CURL_VERBOSE is set (to anything
// but "0"), since writing it costs time on every request.
bool verboseTransfers();

// The timings in force; any thread.
const TransferTimings& transferTimings();
// Test hook: replaces the timings. Call before any transfer starts.
void setTransferTimings(const TransferTimings& timings);

// Test hook: a PEM file of the only certificates an https transfer trusts
// (a benchmark's own server), instead of the system's. Call before any
// transfer starts; the launcher itself never calls it.
void setTrustedCertificates(const std::string& pemFile);
// The file set there; empty: the system's certificates.
const std::string& trustedCertificates();

// What an answer kept in memory (a report's answer) may hold; the rest is
// not read, and the request ends as if the answer had ended there.
constexpr std::size_t MEMORY_BODY_LIMIT = 64 * 1024;
// The ceiling of the description (update.files).
constexpr std::uint64_t DESCRIPTION_SIZE_LIMIT = 64ull * 1024 * 1024;
// The ceiling of any file: sizes are 32-bit in the side files and the list.
constexpr std::uint64_t FILE_SIZE_LIMIT = 0xFFFFFFFFull;
// Redirects followed per request.
constexpr long MAX_REDIRECTS = 10;

// data\list.validators: for each server of update.hosts, the validators
// (ETag, Last-Modified) of the list the launcher accepted from it, and the
// SHA-256 of that list. A server is asked for its list only if it differs
// from that copy, and only while update.files is still exactly that copy:
// its 304 then means the list kept is current.
//
// Text, one line per server: the address, the ETag, the Last-Modified and
// the list's hash, separated by tabs, after a header line. A value that
// could break a line or a header (a tab, a control character, more than
// VALUE_LIMIT bytes) is never kept. A file that cannot be read, or a line
// that does not parse, reads as no validator: the list is then fetched
// whole, which is always safe.
//
// The window's thread only.
#pragma once

#include <map>
#include <string>

struct ListValidator {
    std::string entityTag;  // sent as If-None-Match
    std::string modified;   // sent as If-Modified-Since when there is no ETag
    std::string listHash;   // hex SHA-256 of the list these describe

    bool operator==(const ListValidator&) const = default;
};

class ListValidators {
public:
    static constexpr std::size_t VALUE_LIMIT = 512;

    // What `path` holds; empty when it is missing or unreadable.
    static ListValidators load(const std::string& path);
    // Replaces `path` whole (StateFile.h); false when it could not.
    bool save(const std::string& path) const;
    // Removes `path`; nothing is vouched for afterwards.
    static void drop(const std::string& path);

    // The validators kept for `server`, null when none.
    const ListValidator* find(const std::string& server) const;
    // After the list of `server` was accepted: its validators are kept (when
    // it sent any and they can be kept), and every other server's that
    // describe another list are dropped, since update.files is no longer
    // that list.
    void accepted(const std::string& server, const ListValidator& validator);

    bool empty() const { return servers.empty(); }
    bool operator==(const ListValidators&) const = default;

private:
    static bool keepable(const std::string& value);
    std::map<std::string, ListValidator> servers;
};

/*
 * Keeps, for each server, the entity tag and modification time of the last accepted list together
 * with that list's SHA-256, in a text file made of a header line and one tab-separated line per
 * server. load keeps only lines whose four fields pass keepable, whose server is named, whose hash
 * has 64 characters and which have at least one validator; accepted brings the set in line with a
 * newly accepted list before save writes it.
 */
#include "update/ListValidators.h"

#include <sstream>

#include "platform/win32.h"
#include "update/StateFile.h"

namespace {

const char HEADER[] = "launcher list validators 1\n";
constexpr std::uint64_t FILE_LIMIT = 256 * 1024;

}  // namespace

bool ListValidators::keepable(const std::string& value) {
    if (value.size() > VALUE_LIMIT) return false;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // Tab and newline are below 0x20, so a kept value can never break the line format.
        if (byte < 0x20 || byte > 0x7E) return false;
    }
    return true;
}

ListValidators ListValidators::load(const std::string& path) {
    ListValidators read;
    std::string text;
    // A file that cannot be read within FILE_LIMIT, or that lacks the header, gives an empty set.
    if (!readWholeFile(path, FILE_LIMIT, &text) || text.rfind(HEADER, 0) != 0) return read;
    std::istringstream lines(text.substr(sizeof HEADER - 1));
    std::string line;
    while (std::getline(lines, line)) {
        std::string fields[4];
        std::size_t start = 0;
        int count = 0;
        for (; count < 4; ++count) {
            const std::size_t tab = line.find('\t', start);
            fields[count] = line.substr(start, tab == std::string::npos ? tab : tab - start);
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        // count ends at 3 only for exactly four fields: three fields leave it at 2, and a fifth
        // tab runs it to 4.
        if (count != 3 || fields[0].empty() || fields[3].size() != 64) continue;
        bool usable = true;
        for (const std::string& field : fields) usable = usable && keepable(field);
        if (!usable || (fields[1].empty() && fields[2].empty())) continue;
        read.servers[fields[0]] = ListValidator{fields[1], fields[2], fields[3]};
    }
    return read;
}

bool ListValidators::save(const std::string& path) const {
    std::string text = HEADER;
    for (const auto& [server, validator] : servers)
        text += server + '\t' + validator.entityTag + '\t' + validator.modified + '\t' +
                validator.listHash + '\n';
    return replaceFileContent(path, text);
}

void ListValidators::drop(const std::string& path) { (void)crt::remove(path.c_str()); }

const ListValidator* ListValidators::find(const std::string& server) const {
    const auto found = servers.find(server);
    return found != servers.end() ? &found->second : nullptr;
}

void ListValidators::accepted(const std::string& server, const ListValidator& validator) {
    // Keeps only the servers that served this same list, so validators of any other list are
    // dropped.
    for (auto it = servers.begin(); it != servers.end();)
        it = it->second.listHash != validator.listHash ? servers.erase(it) : std::next(it);
    // Erased first, so a validator that fails the checks below still removes the server's old
    // entry.
    servers.erase(server);
    if (server.empty() || !keepable(server) || !keepable(validator.entityTag) ||
        !keepable(validator.modified) || validator.listHash.size() != 64 ||
        (validator.entityTag.empty() && validator.modified.empty()))
        return;
    servers[server] = validator;
}

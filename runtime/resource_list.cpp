/*
 * Holds the paths of a tree without storing each in full: a node has its parent's index and the
 * place of its own name in one shared string, and operator[] joins the names when a path is asked
 * for. Add returns the index to pass as the parent of entries below it.
 */
#include "fun/resource_list.h"

#include <limits>
#include <ostream>

#include "fun/failure.h"

namespace Fun {

ResourceList::ResourceList(std::string top, char separator) : top_(std::move(top)), separator_(separator) {
    // Node 0 stands for the top and has no name; walks towards the parent end there.
    nodes_.push_back(Node{0, 0, 0});
}

std::uint32_t ResourceList::Add(std::uint32_t parent, std::string_view name) {
    constexpr size_t kMost = std::numeric_limits<std::uint32_t>::max();
    // Offsets and indexes are 32 bits wide. The check precedes both changes, so a refused entry
    // leaves the list as it was.
    if (names_.size() + name.size() > kMost || nodes_.size() >= kMost) {
        throw Error("a walk of \"" + top_ + "\" found more entries than a list can hold");
    }
    nodes_.push_back(Node{parent, static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size())});
    names_.append(name);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

size_t ResourceList::LengthOf(std::uint32_t node) const {
    size_t length = top_.size();
    // The 1 is the separator: top "/a" with "b" and then "c" below gives 2 + 2 + 2 = 6, for
    // "/a/b/c".
    for (; node != 0; node = nodes_[node].parent) length += 1 + nodes_[node].nameLength;
    return length;
}

std::string ResourceList::operator[](size_t index) const {
    std::uint32_t node = listed_[index];
    std::string path(LengthOf(node), '\0');
    // From the entry's own name back to the top.
    size_t end = path.size();
    for (; node != 0; node = nodes_[node].parent) {
        const Node& n = nodes_[node];
        end -= n.nameLength;
        names_.copy(path.data() + end, n.nameLength, n.nameStart);
        path[--end] = separator_;
    }
    // By now end equals top_.size(), so the top exactly fills what is left.
    top_.copy(path.data(), top_.size());
    return path;
}

bool operator==(const ResourceList& list, const std::vector<std::string>& paths) {
    if (list.size() != paths.size()) return false;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (list[i] != paths[i]) return false;
    }
    return true;
}

bool operator==(const ResourceList& a, const ResourceList& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

std::ostream& operator<<(std::ostream& out, const ResourceList& list) {
    out << list.size() << " paths";
    for (const std::string& path : list) out << "\n  " << path;
    return out;
}

}  // namespace Fun

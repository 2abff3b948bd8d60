/// @file
/// The list that WalkAllResFiles gives: the paths of the entries under a directory, in the walk's
/// order, kept as a tree of names rather than one text for each entry. A walk of 100,000 entries
/// keeps each name once (a few megabytes in all) and makes no text for an entry until it is asked for:
/// a path is put together when it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace Fun {

/// The paths of a walk (WalkAllResFiles), in order; a random-access range of std::string.
class ResourceList {
public:
    /// Reads the paths in order; each is a std::string made when it is read.
    class const_iterator {
    public:
        /// A random-access iterator whose elements are made when read.
        ///@{
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using reference = std::string;
        using pointer = void;

        const_iterator() = default;
        std::string operator*() const { return (*list_)[index_]; }
        std::string operator[](difference_type n) const { return (*list_)[index_ + static_cast<size_t>(n)]; }
        const_iterator& operator++() { return ++index_, *this; }
        const_iterator operator++(int) { const_iterator before = *this; ++index_; return before; }
        const_iterator& operator--() { return --index_, *this; }
        const_iterator operator--(int) { const_iterator before = *this; --index_; return before; }
        const_iterator& operator+=(difference_type n) { index_ += static_cast<size_t>(n); return *this; }
        const_iterator& operator-=(difference_type n) { index_ -= static_cast<size_t>(n); return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.index_ <=> b.index_; }
        ///@}

    private:
        friend class ResourceList;
        const_iterator(const ResourceList* list, size_t index) : list_(list), index_(index) {}
        const ResourceList* list_ = nullptr;
        size_t index_ = 0;
    };
    /// A range of std::string.
    ///@{
    using iterator = const_iterator;
    using value_type = std::string;
    using size_type = size_t;
    ///@}

    /// An empty list. A walk's list starts from `top`, the walked directory's path as given, and
    /// joins names with `separator`.
    ///@{
    ResourceList() = default;
    ResourceList(std::string top, char separator);
    ///@}

    /// The number of paths, and whether there is none.
    ///@{
    size_t size() const noexcept { return listed_.size(); }
    bool empty() const noexcept { return listed_.empty(); }
    ///@}
    /// The path of entry `index` (less than size()).
    std::string operator[](size_t index) const;
    /// The first path, and the end.
    ///@{
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, listed_.size()}; }
    ///@}

    /// The paths as texts, one string each: for callers that keep a std::vector<std::string>.
    ///@{
    std::vector<std::string> ToVector() const { return std::vector<std::string>(begin(), end()); }
    operator std::vector<std::string>() const { return ToVector(); }
    ///@}

    /// The same paths in the same order.
    ///@{
    friend bool operator==(const ResourceList& list, const std::vector<std::string>& paths);
    friend bool operator==(const ResourceList& a, const ResourceList& b);
    ///@}

    /// Building, for the walk: a node for `name` below `parent` (0: the top), then listing it.
    ///@{
    std::uint32_t Add(std::uint32_t parent, std::string_view name);
    void List(std::uint32_t node) { listed_.push_back(node); }
    ///@}

private:
    struct Node {
        std::uint32_t parent;
        std::uint32_t nameStart;
        std::uint32_t nameLength;
    };
    size_t LengthOf(std::uint32_t node) const;

    std::string top_;
    char separator_ = '/';
    std::string names_;               ///< every name, one after another
    std::deque<Node> nodes_;          ///< node 0 is the top
    std::deque<std::uint32_t> listed_;  ///< the nodes listed, in order
};

/// One path a line, for test output and messages.
std::ostream& operator<<(std::ostream& out, const ResourceList& list);

}  // namespace Fun

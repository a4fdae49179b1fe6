/*
 * Ties components into an ownership tree, where destroying an owner destroys what it owns, and
 * keeps a string list as two parallel vectors, changed together so that one index finds both a
 * line and its object.
 */
#include "platform/classes.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner)
{
    if (owner_)
        owner_->owned_.push_back(this);
}

TComponent::~TComponent()
{
    // Children first, newest first; each removes itself from owned_.
    while (!owned_.empty())
        delete owned_.back();
    // The owner's delete loop ends only because each child takes itself out here.
    if (owner_) {
        auto& siblings = owner_->owned_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

int TStrings::Add(const std::string& s, void* object)
{
    lines_.push_back(s);
    objects_.push_back(object);
    return Count() - 1;
}

void TStrings::Insert(int i, const std::string& s, void* object)
{
    lines_.insert(lines_.begin() + i, s);
    objects_.insert(objects_.begin() + i, object);
}

void TStrings::Delete(int i)
{
    lines_.erase(lines_.begin() + i);
    objects_.erase(objects_.begin() + i);
}

void TStrings::Clear()
{
    lines_.clear();
    objects_.clear();
}

void TStrings::Assign(const TStrings& other)
{
    if (&other == this)
        return;
    lines_ = other.lines_;
    objects_ = other.objects_;
}

std::string TStrings::Text() const
{
    // Two extra bytes a line for its CRLF, the last line included: "a" and "bc" make 7.
    std::size_t n = 0;
    for (const auto& l : lines_)
        n += l.size() + 2;
    std::string text;
    text.reserve(n);
    for (const auto& l : lines_) {
        text += l;
        text += "\r\n";
    }
    return text;
}

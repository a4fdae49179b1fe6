// The few component-library types the components are written against:
// owned components, string lists of 8-bit lines and event callables.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// A component destroys the components it owns when it is destroyed.
class TComponent {
public:
    explicit TComponent(TComponent* AOwner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }

private:
    TComponent* owner_;
    std::vector<TComponent*> owned_;
};

using TObject = TComponent;
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Ordered text lines, each with an attached object pointer.
class TStrings {
public:
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& operator[](int i) const { return lines_[static_cast<std::size_t>(i)]; }
    const std::string& Strings(int i) const { return (*this)[i]; }
    void* Objects(int i) const { return objects_[static_cast<std::size_t>(i)]; }

    int Add(const std::string& s, void* object = nullptr);
    void Insert(int i, const std::string& s, void* object = nullptr);
    void Delete(int i);
    void Clear();
    // Replaces the lines (and objects) with a copy of `other`'s.
    void Assign(const TStrings& other);
    // Every line followed by CR LF.
    std::string Text() const;

private:
    std::vector<std::string> lines_;
    std::vector<void*> objects_;
};

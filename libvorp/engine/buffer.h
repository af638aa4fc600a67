// A transfer's read buffer: sized once, never filled with zeros (a blocking
// perform makes a new one for every transfer of the tool).
#pragma once

#include <cstddef>
#include <memory>

namespace vorp::engine {

class ScratchBuffer {
 public:
  void resize(size_t n) {
    if (n == size_) return;
    data_.reset(new char[n]);
    size_ = n;
  }
  char *data() { return data_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
};

}  // namespace vorp::engine

#include "test_host.h"

namespace qt {
namespace {

class FaultFile : public quorvane::File {
 public:
  FaultFile(FaultHost* host, std::unique_ptr<quorvane::File> target)
      : host_(host), target_(std::move(target)) {}

  quorvane::IoResult ReadAt(uint64_t offset, std::span<uint8_t> data) override {
    if (host_->Hit("read")) return {host_->error, 0};
    return target_->ReadAt(offset, data);
  }
  quorvane::IoResult WriteAt(uint64_t offset, std::span<const uint8_t> data) override {
    if (host_->Hit("write")) {
      if (host_->fault == Fault::kShortWrite) {
        return target_->WriteAt(offset, data.first(data.size() / 2));
      }
      return {host_->error, 0};
    }
    return target_->WriteAt(offset, data);
  }
  int Size(uint64_t* size) override {
    if (host_->Hit("size")) return host_->error;
    return target_->Size(size);
  }
  int Close() override {
    const int result = target_->Close();
    if (host_->Hit("close")) return host_->error;
    return result;
  }

 private:
  FaultHost* host_;
  std::unique_ptr<quorvane::File> target_;
};

}  // namespace

bool FaultHost::Hit(const char* kind) {
  ++operations;
  if (operations != fail_at) return false;
  // A short write only makes sense for a write; other kinds fail with error.
  if (fault == Fault::kShortWrite && std::string(kind) != "write") return false;
  failed_kind = kind;
  return true;
}

int FaultHost::Open(std::string_view dos_path, quorvane::OpenMode mode,
                    std::unique_ptr<quorvane::File>* file) {
  if (Hit("open")) return error;
  std::unique_ptr<quorvane::File> target_file;
  const int result = target()->Open(dos_path, mode, &target_file);
  if (result == 0) *file = std::make_unique<FaultFile>(this, std::move(target_file));
  return result;
}

int FaultHost::Erase(std::string_view dos_path) {
  if (Hit("erase")) return error;
  return target()->Erase(dos_path);
}

}  // namespace qt

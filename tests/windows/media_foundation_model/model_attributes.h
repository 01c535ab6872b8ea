// IMFAttributes as Media Foundation's attribute store behaves, shared by the model's attribute
// objects, activation objects, media types and samples: typed values under GUID keys, a value
// read back only with its own type (MF_E_INVALIDTYPE otherwise), MF_E_ATTRIBUTENOTFOUND for a
// missing key. Thread-safe, as the system's store is.
#pragma once

#include <windows.h>
// Media Foundation after windows.h.
#include <mfapi.h>
#include <mferror.h>
#include <mfobjects.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "model_state.h"

namespace mf_model {

// Compares raw bytes, which is not the order of the printed GUIDs. The map only needs a consistent
// order in which two keys are equivalent exactly when all 16 bytes match.
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// `type` says which field holds the value; the others keep their defaults. The struct has no
// destructor, so copying or dropping an Item never touches the count of `unknown`: the store must
// release it by hand wherever an item is replaced, deleted or cleared.
struct Item {
  MF_ATTRIBUTE_TYPE type = MF_ATTRIBUTE_UINT32;
  UINT64 number = 0;  // UINT32 and UINT64
  double real = 0;
  GUID guid{};
  std::wstring text;
  std::vector<UINT8> blob;
  IUnknown* unknown = nullptr;  // one reference, released with the item
};

// Reference counting and QueryInterface for one interface `Base` (and those it derives from, as
// `offers` says), with the object counted alive under `kind`.
template <typename Base>
class Object : public Base, public Live {
 public:
  explicit Object(const char* kind) : Live(kind) {}

  STDMETHODIMP QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // IUnknown and the offered interfaces all get the same Base pointer, which keeps the object's
    // COM identity stable across queries.
    if (id == __uuidof(IUnknown) || offers(id)) {
      *object = static_cast<Base*>(this);
    } else {
      *object = other_interface(id);
    }
    if (*object == nullptr) return E_NOINTERFACE;
    // The one reference handed to the caller is taken here, so an override of other_interface
    // returns a plain pointer without counting it.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&references_); }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because references_ no longer exists once the object has
    // deleted itself.
    const ULONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual bool offers(REFIID id) const { return id == __uuidof(Base); }
  // A second interface of the same object (an IMF2DBuffer beside an IMFMediaBuffer).
  virtual void* other_interface(REFIID) { return nullptr; }

 private:
  // A new object starts with its creator's reference, so the creator hands it on or calls Release
  // without an AddRef first.
  LONG references_ = 1;
};

template <typename Base>
class AttributeStore : public Object<Base> {
 public:
  explicit AttributeStore(const char* kind) : Object<Base>(kind) {}
  ~AttributeStore() override { clear(); }

  STDMETHODIMP GetItem(REFGUID, PROPVARIANT*) override { return unmodelled("GetItem"); }
  // Looks the key up itself instead of through read(), since here a value of whichever type is a
  // valid answer.
  STDMETHODIMP GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
    std::lock_guard hold(lock_);
    const auto found = items_.find(key);
    if (found == items_.end()) return MF_E_ATTRIBUTENOTFOUND;
    *type = found->second.type;
    return S_OK;
  }
  STDMETHODIMP CompareItem(REFGUID, REFPROPVARIANT, WINBOOL*) override {
    return unmodelled("CompareItem");
  }
  STDMETHODIMP Compare(IMFAttributes*, MF_ATTRIBUTES_MATCH_TYPE, WINBOOL*) override {
    return unmodelled("Compare");
  }
  STDMETHODIMP GetUINT32(REFGUID key, UINT32* value) override {
    // The narrowing loses nothing: read() lets only UINT32 items through, and SetUINT32 filled
    // those from a 32-bit value.
    return read(key, MF_ATTRIBUTE_UINT32, [&](const Item& item) { *value = UINT32(item.number); });
  }
  STDMETHODIMP GetUINT64(REFGUID key, UINT64* value) override {
    return read(key, MF_ATTRIBUTE_UINT64, [&](const Item& item) { *value = item.number; });
  }
  STDMETHODIMP GetDouble(REFGUID key, double* value) override {
    return read(key, MF_ATTRIBUTE_DOUBLE, [&](const Item& item) { *value = item.real; });
  }
  STDMETHODIMP GetGUID(REFGUID key, GUID* value) override {
    return read(key, MF_ATTRIBUTE_GUID, [&](const Item& item) { *value = item.guid; });
  }
  STDMETHODIMP GetStringLength(REFGUID key, UINT32* length) override {
    // The length leaves out the terminating null: L"abc" reports 3, yet GetString needs a buffer
    // of 4 characters.
    return read(key, MF_ATTRIBUTE_STRING,
                [&](const Item& item) { *length = UINT32(item.text.size()); });
  }
  STDMETHODIMP GetString(REFGUID key, LPWSTR text, UINT32 size, UINT32* length) override {
    HRESULT result = S_OK;
    const HRESULT found = read(key, MF_ATTRIBUTE_STRING, [&](const Item& item) {
      // `size` counts characters, including the terminator. With L"abc" and size 3, 3 + 1 > 3
      // fails the call, and neither the buffer nor `length` is written.
      if (item.text.size() + 1 > size) {
        result = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        return;
      }
      std::memcpy(text, item.text.c_str(), (item.text.size() + 1) * sizeof(wchar_t));
      if (length != nullptr) *length = UINT32(item.text.size());
    });
    // Two results are kept apart: `found` tells whether the key and type matched, `result` whether
    // the copy worked. A failed lookup wins, because the reader never ran.
    return FAILED(found) ? found : result;
  }
  // The caller frees the copy with CoTaskMemFree.
  STDMETHODIMP GetAllocatedString(REFGUID key, LPWSTR* text, UINT32* length) override {
    // `length` is required here, while GetString accepts null for it.
    if (text == nullptr || length == nullptr) return E_POINTER;
    HRESULT result = S_OK;
    const HRESULT found = read(key, MF_ATTRIBUTE_STRING, [&](const Item& item) {
      const std::size_t bytes = (item.text.size() + 1) * sizeof(wchar_t);
      *text = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
      if (*text == nullptr) {
        result = E_OUTOFMEMORY;
        return;
      }
      std::memcpy(*text, item.text.c_str(), bytes);
      *length = UINT32(item.text.size());
    });
    return FAILED(found) ? found : result;
  }
  STDMETHODIMP GetBlobSize(REFGUID key, UINT32* size) override {
    return read(key, MF_ATTRIBUTE_BLOB,
                [&](const Item& item) { *size = UINT32(item.blob.size()); });
  }
  STDMETHODIMP GetBlob(REFGUID, UINT8*, UINT32, UINT32*) override { return unmodelled("GetBlob"); }
  STDMETHODIMP GetAllocatedBlob(REFGUID, UINT8**, UINT32*) override {
    return unmodelled("GetAllocatedBlob");
  }
  STDMETHODIMP GetUnknown(REFGUID key, REFIID id, LPVOID* object) override {
    HRESULT result = S_OK;
    const HRESULT found = read(key, MF_ATTRIBUTE_IUNKNOWN, [&](const Item& item) {
      // QueryInterface takes the caller's reference while the lock is held, so another thread
      // cannot replace the item and release the object in between.
      result = item.unknown->QueryInterface(id, object);
    });
    return FAILED(found) ? found : result;
  }
  STDMETHODIMP SetItem(REFGUID, REFPROPVARIANT) override { return unmodelled("SetItem"); }
  STDMETHODIMP DeleteItem(REFGUID key) override {
    std::lock_guard hold(lock_);
    const auto found = items_.find(key);
    // Deleting a key that is not present still succeeds.
    if (found != items_.end()) {
      if (found->second.unknown != nullptr) found->second.unknown->Release();
      items_.erase(found);
    }
    return S_OK;
  }
  STDMETHODIMP DeleteAllItems() override {
    clear();
    return S_OK;
  }
  STDMETHODIMP SetUINT32(REFGUID key, UINT32 value) override {
    Item item;
    item.type = MF_ATTRIBUTE_UINT32;
    item.number = value;
    return store(key, std::move(item));
  }
  STDMETHODIMP SetUINT64(REFGUID key, UINT64 value) override {
    Item item;
    item.type = MF_ATTRIBUTE_UINT64;
    item.number = value;
    return store(key, std::move(item));
  }
  STDMETHODIMP SetDouble(REFGUID key, double value) override {
    Item item;
    item.type = MF_ATTRIBUTE_DOUBLE;
    item.real = value;
    return store(key, std::move(item));
  }
  STDMETHODIMP SetGUID(REFGUID key, REFGUID value) override {
    Item item;
    item.type = MF_ATTRIBUTE_GUID;
    item.guid = value;
    return store(key, std::move(item));
  }
  STDMETHODIMP SetString(REFGUID key, LPCWSTR value) override {
    // Checked first because building a wstring from a null pointer is undefined.
    if (value == nullptr) return E_POINTER;
    Item item;
    item.type = MF_ATTRIBUTE_STRING;
    item.text = value;
    return store(key, std::move(item));
  }
  STDMETHODIMP SetBlob(REFGUID key, const UINT8* data, UINT32 size) override {
    Item item;
    item.type = MF_ATTRIBUTE_BLOB;
    item.blob.assign(data, data + size);
    return store(key, std::move(item));
  }
  // The store keeps a reference to the object until the item is replaced or deleted.
  STDMETHODIMP SetUnknown(REFGUID key, IUnknown* value) override {
    if (value == nullptr) return E_POINTER;
    Item item;
    item.type = MF_ATTRIBUTE_IUNKNOWN;
    item.unknown = value;
    // The new reference is taken before store() releases the old one. Setting the same object
    // again when the store holds its last reference goes from 1 to 2 and back to 1, instead of
    // reaching 0 and destroying it.
    value->AddRef();
    return store(key, std::move(item));
  }
  STDMETHODIMP LockStore() override { return unmodelled("LockStore"); }
  STDMETHODIMP UnlockStore() override { return unmodelled("UnlockStore"); }
  STDMETHODIMP GetCount(UINT32* count) override {
    std::lock_guard hold(lock_);
    *count = UINT32(items_.size());
    return S_OK;
  }
  STDMETHODIMP GetItemByIndex(UINT32, GUID*, PROPVARIANT*) override {
    return unmodelled("GetItemByIndex");
  }
  STDMETHODIMP CopyAllItems(IMFAttributes*) override { return unmodelled("CopyAllItems"); }

 protected:
  bool offers(REFIID id) const override {
    // Lets a store whose Base is derived from IMFAttributes answer for IMFAttributes too.
    // QueryInterface then returns the Base pointer, so Base has to derive from it.
    return id == __uuidof(IMFAttributes) || Object<Base>::offers(id);
  }

 private:
  // Common path of the typed getters. The reader runs at most once, and only when both key and
  // type match, so a failed lookup leaves the caller's outputs untouched. It runs under lock_,
  // which is not recursive, so a reader must not call back into this store.
  template <typename Reader>
  HRESULT read(REFGUID key, MF_ATTRIBUTE_TYPE type, Reader reader) {
    std::lock_guard hold(lock_);
    const auto found = items_.find(key);
    if (found == items_.end()) return MF_E_ATTRIBUTENOTFOUND;
    if (found->second.type != type) return MF_E_INVALIDTYPE;
    reader(found->second);
    return S_OK;
  }

  // Common path of the setters. A new value replaces the old one whatever its type, so a key that
  // held a number may hold a string afterwards.
  HRESULT store(REFGUID key, Item item) {
    std::lock_guard hold(lock_);
    const auto found = items_.find(key);
    // Must come before the assignment below, which overwrites the raw pointer and would leak the
    // old object's reference.
    if (found != items_.end() && found->second.unknown != nullptr) found->second.unknown->Release();
    items_[key] = std::move(item);
    return S_OK;
  }

  // Used by both DeleteAllItems and the destructor. Every held reference is released before the
  // map is emptied, since erasing an Item does not release it.
  void clear() {
    std::lock_guard hold(lock_);
    for (auto& [key, item] : items_) {
      if (item.unknown != nullptr) item.unknown->Release();
    }
    items_.clear();
  }

  // Guards items_; each public method that touches the map takes it once, directly or through
  // read(), store() or clear().
  std::mutex lock_;
  std::map<GUID, Item, GuidLess> items_;
};

// A bare attribute store, as MFCreateAttributes makes.
class Attributes final : public AttributeStore<IMFAttributes> {
 public:
  Attributes() : AttributeStore("IMFAttributes") {}
};

}  // namespace mf_model

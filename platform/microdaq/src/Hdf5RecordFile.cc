/*
 * Creates, fills and closes one HDF5 file of trigger records. The constructor first builds the
 * types, dataspace and property lists that every write reuses. It then makes an image holding the
 * root attributes in memory, writes those bytes into the already created descriptor, and lets the
 * library open that file for reading and writing. Each write() adds a group named after the
 * trigger number, the layout's subgroups, one dataset per variable and optional sample-spacing
 * attributes, then flushes. close() flushes and reports failures. A file destroyed without close()
 * is discarded: its descriptor is diverted to memory before the library closes it.
 */
#include "Hdf5RecordFile.h"

#include "DaqDirectory.h"
#include "Hdf5ErrorStack.h"

#include "Corvane/Exception.h"
#include "Corvane/FileDescriptor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

namespace Corvane {

  namespace {
    /// Version of the layout documented in MicroDAQ.h, stored in every file.
    constexpr std::int32_t layoutVersion = 1;

    // Maps a C++ element type to the library's native type at compile time. Any other type fails
    // to compile through the dependent static_assert.
    template<class T>
    hid_t nativeType() {
      if constexpr(std::is_same_v<T, std::int8_t>) return H5T_NATIVE_INT8;
      else if constexpr(std::is_same_v<T, std::uint8_t>) return H5T_NATIVE_UINT8;
      else if constexpr(std::is_same_v<T, std::int16_t>) return H5T_NATIVE_INT16;
      else if constexpr(std::is_same_v<T, std::uint16_t>) return H5T_NATIVE_UINT16;
      else if constexpr(std::is_same_v<T, std::int32_t>) return H5T_NATIVE_INT32;
      else if constexpr(std::is_same_v<T, std::uint32_t>) return H5T_NATIVE_UINT32;
      else if constexpr(std::is_same_v<T, std::int64_t>) return H5T_NATIVE_INT64;
      else if constexpr(std::is_same_v<T, std::uint64_t>) return H5T_NATIVE_UINT64;
      else if constexpr(std::is_same_v<T, float>) return H5T_NATIVE_FLOAT;
      else if constexpr(std::is_same_v<T, double>) return H5T_NATIVE_DOUBLE;
      else static_assert(sizeof(T) == 0, "no HDF5 type for this value type");
    }

    /// The first element of a numeric value; nothing for an empty, text or Boolean one.
    std::optional<double> firstAsDouble(const DaqData& data) {
      return std::visit(
          [](const auto& elements) -> std::optional<double> {
            using T = typename std::decay_t<decltype(elements)>::value_type;
            if constexpr(std::is_arithmetic_v<T>) {
              if(!elements.empty()) return static_cast<double>(elements.front());
            }
            return std::nullopt;
          },
          data);
    }

    /// UTC with microseconds, e.g. "2026-03-01T12:00:00.123456Z".
    std::string isoTime(std::chrono::system_clock::time_point time) {
      // Floors toward negative infinity so that the fraction stays in 0 … 999999. For example,
      // micros = -1 gives seconds = -1 and fraction = 999999, while 1500000 gives 1 and 500000.
      auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
      auto seconds = static_cast<std::time_t>(micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000);
      auto fraction = static_cast<long>(micros - static_cast<std::int64_t>(seconds) * 1000000);
      std::tm parts{};
      gmtime_r(&seconds, &parts);
      char text[48];
      auto n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
      // The date part of a four-digit year takes 19 characters and the suffix 8 more, so both fit
      // into the 48-character buffer.
      std::snprintf(text + n, sizeof text - n, ".%06ldZ", fraction);
      return text;
    }
  } // namespace

  Hdf5RecordFile::Hdf5RecordFile(
      const FileDescriptor& file, const std::filesystem::path& path, const Description& description)
  : _path(path) {
    const std::string name = path.string();
    // Must come before initialImage(), which writes its attributes with _scalarSpace and
    // _stringType.
    createTypes();
    // The library leaves part of itself open when the creation of a file fails on the disk (a full disk), and then
    // cannot close itself at the program's end. So the new file is made in memory and written to the disk here,
    // and the library only opens it: under the name of the open file itself, so that no path is looked up again.
    writeImage(file, initialImage(description));
    _file = Hdf5Handle(H5Fopen(DaqDirectory::nameOfOpenFile(file).c_str(), H5F_ACC_RDWR, H5P_DEFAULT),
        H5Fclose, "cannot open " + name);
    // the library's default driver opens the file without close-on-exec
    void* descriptor = nullptr;
    if(H5Fget_vfd_handle(_file, H5P_DEFAULT, &descriptor) >= 0 && descriptor)
      markCloseOnExec(*static_cast<int*>(descriptor));
  }

  Hdf5RecordFile::~Hdf5RecordFile() { discard(); }

  // Does nothing when the file was already closed, also when the close failed, because
  // Hdf5Handle::close invalidates the handle first. A file whose close failed is therefore never
  // diverted or closed again.
  void Hdf5RecordFile::discard() noexcept {
    if(!_file.valid()) return;
    Hdf5Handle::divertToMemory(_file);
    _file = Hdf5Handle(); // closes it, errors silenced and cleared
  }

  void Hdf5RecordFile::createTypes() {
    _scalarSpace = Hdf5Handle(H5Screate(H5S_SCALAR), H5Sclose, "cannot create a dataspace");
    _stringType = Hdf5Handle(H5Tcopy(H5T_C_S1), H5Tclose, "cannot create the string type");
    // A variable-length UTF-8 string type: a value of it is written from a pointer to a const
    // char*, as writeAttribute's callers do.
    Hdf5ErrorStack::check(H5Tset_size(_stringType, H5T_VARIABLE), "cannot create the string type");
    Hdf5ErrorStack::check(H5Tset_cset(_stringType, H5T_CSET_UTF8), "cannot create the string type");
    // the enumeration that h5py reads as numpy bool
    _booleanType = Hdf5Handle(H5Tenum_create(H5T_NATIVE_INT8), H5Tclose, "cannot create the Boolean type");
    // An 8-bit enumeration with FALSE = 0 and TRUE = 1.
    std::int8_t no = 0, yes = 1;
    Hdf5ErrorStack::check(H5Tenum_insert(_booleanType, "FALSE", &no), "cannot create the Boolean type");
    Hdf5ErrorStack::check(H5Tenum_insert(_booleanType, "TRUE", &yes), "cannot create the Boolean type");
    // no modification times in object headers: smaller files, and equal records give equal files
    _datasetProperties = Hdf5Handle(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, "cannot create dataset properties");
    Hdf5ErrorStack::check(H5Pset_obj_track_times(_datasetProperties, false), "cannot set dataset properties");
    _groupProperties = Hdf5Handle(H5Pcreate(H5P_GROUP_CREATE), H5Pclose, "cannot create group properties");
    Hdf5ErrorStack::check(H5Pset_obj_track_times(_groupProperties, false), "cannot set group properties");
  }

  std::vector<char> Hdf5RecordFile::initialImage(const Description& description) {
    const std::string name = _path.string();
    Hdf5Handle fileProperties(H5Pcreate(H5P_FILE_CREATE), H5Pclose, "cannot create file properties");
    // keep the order in which triggers were written (h5dump --sort_by=creation_order)
    Hdf5ErrorStack::check(H5Pset_link_creation_order(fileProperties, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED),
        "cannot set the link order of " + name);
    Hdf5Handle inMemory(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, "cannot create file access properties");
    // The core driver with backing store off keeps the whole file in memory, growing in 64 KiB
    // steps. The name given to H5Fcreate is only a label and never reaches the disk.
    Hdf5ErrorStack::check(H5Pset_fapl_core(inMemory, 64 * 1024, false), "cannot make " + name + " in memory");
    Hdf5Handle image(H5Fcreate(("the first image of " + name).c_str(), H5F_ACC_TRUNC, fileProperties, inMemory),
        H5Fclose, "cannot create " + name + " in memory");
    writeAttribute(image, "layoutVersion", H5T_NATIVE_INT32, &layoutVersion);
    const char* recorder = description.recorder.c_str();
    writeAttribute(image, "recorder", _stringType, &recorder);
    const char* trigger = description.trigger.c_str();
    writeAttribute(image, "trigger", _stringType, &trigger);
    Hdf5ErrorStack::check(H5Fflush(image, H5F_SCOPE_LOCAL), "cannot complete " + name + " in memory");
    // The first call with no buffer returns the size of the image, and the second copies it. A
    // negative result is mapped to -1 so that check() throws.
    const auto size = H5Fget_file_image(image, nullptr, 0);
    Hdf5ErrorStack::check(size < 0 ? -1 : 0, "cannot take the image of " + name);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    Hdf5ErrorStack::check(
        H5Fget_file_image(image, bytes.data(), bytes.size()) < 0 ? -1 : 0, "cannot take the image of " + name);
    // The bytes are already copied, but the close is still checked so that a failure of the
    // in-memory file is reported rather than ignored.
    image.close("cannot close " + name + " in memory");
    return bytes;
  }

  void Hdf5RecordFile::writeImage(const FileDescriptor& file, const std::vector<char>& image) const {
    // a writer killed right after this leaves a file that can be opened; the file was just created, empty
    if(const int error = writeFully(file.get(), image.data(), image.size())) {
      throw runtime_error("cannot create " + _path.string() + ": " + std::strerror(error));
    }
  }

  // Writes one scalar attribute. value points to one element of type, and for the string type that
  // element is a const char*.
  void Hdf5RecordFile::writeAttribute(hid_t object, const char* name, hid_t type, const void* value) {
    Hdf5Handle attribute(H5Acreate2(object, name, type, _scalarSpace, H5P_DEFAULT, H5P_DEFAULT), H5Aclose,
        std::string("cannot create attribute ") + name + " in " + _path.string());
    Hdf5ErrorStack::check(
        H5Awrite(attribute, type, value), std::string("cannot write attribute ") + name + " in " + _path.string());
  }

  // Tries trigger_7, then trigger_7_2, trigger_7_3 and so on until a name is free. A negative
  // result of H5Lexists throws, and 0 means the name is free.
  std::string Hdf5RecordFile::uniqueGroupName(std::int64_t triggerNumber) {
    // a trigger number seen twice in one file (a restarted trigger source) gets a suffix
    const std::string base = "trigger_" + std::to_string(triggerNumber);
    std::string name = base;
    for(int k = 2;; ++k) {
      htri_t exists = H5Lexists(_file, name.c_str(), H5P_DEFAULT);
      Hdf5ErrorStack::check(static_cast<herr_t>(exists), "cannot look up " + name + " in " + _path.string());
      if(exists == 0) return name;
      name = base + "_" + std::to_string(k);
    }
  }

  void Hdf5RecordFile::write(const DaqRecord& record, std::string& groupName) {
    const auto& layout = *record.layout;
    std::optional<double> spacing;
    // The spacing is the first element of the spacing variable in this same record. It stays empty
    // when that value is empty or not numeric, and then no spacing attributes are written.
    if(auto index = layout.spacingVariable()) spacing = firstAsDouble(record.values[*index].data);
    // groupName is set before the group is created, so a caller that catches a later failure
    // already holds the name to pass to removeTrigger().
    groupName = uniqueGroupName(record.triggerNumber);
    Hdf5Handle group(H5Gcreate2(_file, groupName.c_str(), H5P_DEFAULT, _groupProperties, H5P_DEFAULT), H5Gclose,
        "cannot create group " + groupName + " in " + _path.string());

    // The group is marked valid only when the trigger and every recorded value are ok.
    bool allValid = record.triggerValidity == DataValidity::ok;
    for(auto& value : record.values) allValid = allValid && value.validity == DataValidity::ok;
    auto time = record.version.getTime();
    std::int64_t timeStamp = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    std::string timeText = isoTime(time);
    const char* timeTextPointer = timeText.c_str();
    std::uint64_t version = record.version.value();
    std::uint8_t valid = allValid ? 1 : 0;
    writeAttribute(group, "triggerNumber", H5T_NATIVE_INT64, &record.triggerNumber);
    writeAttribute(group, "timeStamp", H5T_NATIVE_INT64, &timeStamp);
    writeAttribute(group, "time", _stringType, &timeTextPointer);
    writeAttribute(group, "version", H5T_NATIVE_UINT64, &version);
    writeAttribute(group, "valid", H5T_NATIVE_UINT8, &valid);

    std::vector<Hdf5Handle> groups;
    groups.reserve(layout.groups().size());
    for(auto& sub : layout.groups()) {
      // The layout lists each parent before its children, so groups[sub.parent] already exists
      // when a subgroup is made. A parent of -1 means the trigger group.
      hid_t parent = sub.parent < 0 ? group.get() : groups[static_cast<std::size_t>(sub.parent)].get();
      groups.emplace_back(H5Gcreate2(parent, sub.name.c_str(), H5P_DEFAULT, _groupProperties, H5P_DEFAULT), H5Gclose,
          "cannot create group " + sub.name + " in " + _path.string());
    }
    for(std::size_t i = 0; i < layout.variables().size(); ++i) {
      int g = layout.groupOf(i);
      hid_t parent = g < 0 ? group.get() : groups[static_cast<std::size_t>(g)].get();
      const auto& variable = layout.variables()[i];
      writeDataset(parent, layout.datasetName(i), variable, record.values[i]);
      if(spacing && layout.isSampled(i)) {
        // a decimated trace keeps every n-th sample: its samples lie n spacings apart
        const auto& value = record.values[i];
        // For example, a spacing of 0.5 with decimation 4 gives 2.0. A decimation of 0 is treated
        // as 1.
        double sampleSpacing = *spacing * static_cast<double>(std::max<std::uint32_t>(value.decimation, 1));
        const auto& unit = layout.variables()[*layout.spacingVariable()].unit;
        // Reopens the dataset that writeDataset has just created, to attach the spacing and the
        // unit of the spacing variable.
        writeSpacing(parent, layout.datasetName(i), sampleSpacing, unit);
      }
    }
    // every completed trigger is on disk: a writer killed later leaves a file that holds it
    Hdf5ErrorStack::check(H5Fflush(_file, H5F_SCOPE_LOCAL), "cannot write " + _path.string());
  }

  void Hdf5RecordFile::writeSpacing(hid_t parent, const std::string& name, double spacing, const std::string& unit) {
    Hdf5Handle dataset(
        H5Dopen2(parent, name.c_str(), H5P_DEFAULT), H5Dclose, "cannot open dataset " + name + " in " + _path.string());
    writeAttribute(dataset, "sampleSpacing", H5T_NATIVE_DOUBLE, &spacing);
    const char* unitText = unit.c_str();
    writeAttribute(dataset, "sampleSpacingUnit", _stringType, &unitText);
  }

  void Hdf5RecordFile::writeDataset(
      hid_t parent, const std::string& name, const DaqVariable& variable, const DaqValue& value) {
    std::visit(
        [&](const auto& data) {
          using T = typename std::decay_t<decltype(data)>::value_type;
          const std::string what = variable.storedName + " in " + _path.string();
          hid_t type;
          if constexpr(std::is_same_v<T, std::string>)
            type = _stringType;
          else if constexpr(std::is_same_v<T, Boolean>)
            type = _booleanType;
          else
            type = nativeType<T>();

          // a scalar variable is a scalar dataset, an array a one-dimensional one of the stored length
          Hdf5Handle arraySpace;
          hid_t space = _scalarSpace;
          // A scalar dataspace is used only when the variable is declared scalar and the data
          // holds exactly one element. A declared array of one element gets a one-dimensional
          // space of length 1, and empty data gets one of length 0.
          if(variable.nElements != 1 || data.size() != 1) {
            hsize_t length = data.size();
            arraySpace =
                Hdf5Handle(H5Screate_simple(1, &length, nullptr), H5Sclose, "cannot create the space of " + what);
            space = arraySpace;
          }
          Hdf5Handle dataset(
              H5Dcreate2(parent, name.c_str(), type, space, H5P_DEFAULT, _datasetProperties, H5P_DEFAULT), H5Dclose,
              "cannot create dataset " + what);
          // An empty value leaves a zero-length dataset with no data written, but it still gets
          // all its attributes.
          if(!data.empty()) {
            if constexpr(std::is_same_v<T, std::string>) {
              // The library reads variable-length strings as an array of char pointers. These
              // point into data's own strings, which live until H5Dwrite returns.
              std::vector<const char*> pointers;
              pointers.reserve(data.size());
              for(auto& text : data) pointers.push_back(text.c_str());
              Hdf5ErrorStack::check(
                  H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, pointers.data()), "cannot write " + what);
            }
            else {
              Hdf5ErrorStack::check(
                  H5Dwrite(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data()), "cannot write " + what);
            }
          }
          std::uint8_t valid = value.validity == DataValidity::ok ? 1 : 0;
          std::uint64_t version = value.version.value();
          writeAttribute(dataset, "valid", H5T_NATIVE_UINT8, &valid);
          writeAttribute(dataset, "version", H5T_NATIVE_UINT64, &version);
          const char* unit = variable.unit.c_str();
          writeAttribute(dataset, "unit", _stringType, &unit);
          const char* description = variable.description.c_str();
          writeAttribute(dataset, "description", _stringType, &description);
          // Written only when the value was actually decimated, so that a missing attribute means
          // every sample is kept.
          if(value.decimation > 1) writeAttribute(dataset, "decimation", H5T_NATIVE_UINT32, &value.decimation);
        },
        value.data);
  }

  void Hdf5RecordFile::removeTrigger(const std::string& groupName) {
    Hdf5ErrorStack::check(H5Ldelete(_file, groupName.c_str(), H5P_DEFAULT),
        "cannot remove the incomplete group " + groupName + " from " + _path.string());
  }

  // Safe to call more than once: once closed, the handle is invalid and the call returns. The
  // flush comes first so that a full disk is reported with "cannot write" before the close itself.
  void Hdf5RecordFile::close() {
    if(!_file.valid()) return;
    Hdf5ErrorStack::check(H5Fflush(_file, H5F_SCOPE_LOCAL), "cannot write " + _path.string());
    _file.close("cannot close " + _path.string());
  }

} // namespace Corvane

// The component server through its exports: what registration writes into
// the registry and unregistration removes, the class objects and their
// aggregation rule, and when the module may be unloaded. Each test works on
// a fresh copy of the module in a folder of its own, with a registry of its
// own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "runtime/registry.h"
#include "runtime/resources.h"
#include "zepo_email_automation.h"
#include "zepo_runtime.h"

namespace eml::automation {
namespace {

using runtime::Ref;
using runtime::RegistryKey;
using runtime::Status;

// The creatable classes.
struct CreatableClass {
    Guid clsid;
    // The versioned ProgID; the CurVer key of the independent one has to name it.
    const char* progId;
    const char* independentProgId;
    const char* displayName;
    // The library that the class's TypeLib key must name. VariantContainer belongs to a library of
    // its own, unlike the other three.
    Guid libraryId;
};
// The last test picks the message class by its index 2, and checks the class id to catch a change
// of order.
const CreatableClass kCreatable[] = {
    {kZEPOSmtpClassId, kZEPOSmtpProgId, kZEPOSmtpIndependentProgId, "ZEPOSmtp Class", kLibraryId},
    {kZEPOPop3ClassId, kZEPOPop3ProgId, kZEPOPop3IndependentProgId, "ZEPOPop3 Class", kLibraryId},
    {kZEPOMessageClassId, kZEPOMessageProgId, kZEPOMessageIndependentProgId, "ZEPOMessage Class",
     kLibraryId},
    {kVariantContainerClassId, kVariantContainerProgId, kVariantContainerIndependentProgId,
     "VariantContainer Class", kVariantLibraryId},
};

// Made only by the component: no class object, no registration.
const Guid kSubordinate[] = {kZMailboxClassId,      kZHeaderFieldClassId, kZMailboxesClassId,
                             kZHeaderFieldsClassId, kZMimeEntityClassId,  kZMimeEntitiesClassId,
                             kZMessagesClassId};

std::string ClassKey(const Guid& clsid) {
    return "Classes\\CLSID\\" + runtime::FormatGuid(clsid);
}

std::string LibraryKey(const Guid& libid, const char* version) {
    return "Classes\\TypeLib\\" + runtime::FormatGuid(libid) + "\\" + version;
}

// The marker for an absent key keeps it apart from a key that exists with an empty default value,
// such as Programmable.
std::string Value(RegistryKey& root, const std::string& path) {
    const RegistryKey* key = root.Find(path);
    return key == nullptr ? "<absent>" : key->defaultValue;
}

// Asks without loading: RTLD_NOLOAD gives a handle only if the module is already in the process.
// That handle counts as a further reference, so it is closed at once; otherwise the question
// itself would keep the module loaded.
bool Loaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

// SetUp only prepares the folder and the copy. A test calls Open itself, since some need the
// module loaded in another way, or closed again before the runtime loads it.
class ServerModule : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/zepo_server_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // The blanks and the apostrophe are deliberate: the path is written by registration and
        // must come back unchanged.
        dir_ = root_ + "/it's a module";
        std::filesystem::create_directory(dir_);
        path_ = dir_ + "/libzepoemail.so";
        std::filesystem::copy_file(EML_MODULE_PATH, path_);
        ::setenv("ZEPO_REGISTRY_FILE", (root_ + "/registry.txt").c_str(), 1);
    }
    void TearDown() override {
        // Unload before the folder is deleted. This also covers a test that stopped early at a
        // failed assertion.
        Close();
        ::unsetenv("ZEPO_REGISTRY_FILE");
        std::filesystem::remove_all(root_);
    }

    // A failed ASSERT returns from this method alone, not from the test. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE, or they would go on with null function pointers.
    void Open() {
        // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and
        // RTLD_LOCAL keeps the module's symbols from serving other libraries.
        module_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module_, nullptr) << ::dlerror();
        register_ = Function<runtime::RegisterServerFunction>("DllRegisterServer");
        unregister_ = Function<runtime::RegisterServerFunction>("DllUnregisterServer");
        getClassObject_ = Function<runtime::GetClassObjectFunction>("DllGetClassObject");
        canUnloadNow_ = Function<runtime::CanUnloadNowFunction>("DllCanUnloadNow");
        ASSERT_TRUE(register_ && unregister_ && getClassObject_ && canUnloadNow_);
    }
    // Resetting the handle makes a second call harmless, which TearDown relies on. The export
    // pointers keep their old values, so they must not be called until Open has fetched them
    // again.
    void Close() {
        if (module_ != nullptr) ::dlclose(module_);
        module_ = nullptr;
    }
    template <class F>
    F Function(const char* name) {
        // Yields null for a name the module does not export; callers assert on the result.
        return reinterpret_cast<F>(::dlsym(module_, name));
    }
    // Reads the file anew on each call and returns a separate tree. A test must call it again
    // after each change, and edits to the tree do not reach the file; UpdateRegistry is used for
    // those.
    static RegistryKey Registry() {
        RegistryKey root;
        EXPECT_EQ(runtime::ReadRegistry(&root), runtime::kOk);
        return root;
    }
    // The module's e-mail type library as a file beside it, named ".tlb".
    void WriteTypeLibraryFile() {
        std::string_view text;
        ASSERT_TRUE(runtime::FindResource(module_, "TYPELIB", 1, &text));
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before registration looks for it.
        std::ofstream(dir_ + "/libzepoemail.tlb", std::ios::binary) << text;
    }

    // root_ is the temporary folder that TearDown deletes, dir_ the module's folder inside it, and
    // path_ the module copy. The registry file lies in root_, beside dir_.
    std::string root_, dir_, path_;
    void* module_ = nullptr;
    runtime::RegisterServerFunction register_ = nullptr;
    runtime::RegisterServerFunction unregister_ = nullptr;
    runtime::GetClassObjectFunction getClassObject_ = nullptr;
    runtime::CanUnloadNowFunction canUnloadNow_ = nullptr;
};

TEST_F(ServerModule, RegistersEachCreatableClassAndTheTypeLibraries) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(register_(), runtime::kOk);
    RegistryKey root = Registry();
    for (const CreatableClass& c : kCreatable) {
        const std::string cls = ClassKey(c.clsid);
        const std::string id = runtime::FormatGuid(c.clsid);
        const std::string versioned = std::string("Classes\\") + c.progId;
        const std::string independent = std::string("Classes\\") + c.independentProgId;
        // The expected keys and default values of one class. The two ProgIDs lead to the class id,
        // and the class key leads back to both.
        const struct {
            std::string path, value;
        } rows[] = {
            {versioned, c.displayName},
            {versioned + "\\CLSID", id},
            {independent, c.displayName},
            {independent + "\\CLSID", id},
            {independent + "\\CurVer", c.progId},
            {cls, c.displayName},
            {cls + "\\ProgID", c.progId},
            {cls + "\\VersionIndependentProgID", c.independentProgId},
            {cls + "\\Programmable", ""},
            {cls + "\\InprocServer32", path_},  // the path holds an apostrophe
            {cls + "\\TypeLib", runtime::FormatGuid(c.libraryId)},
            {cls + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", ""},
            {cls + "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}", ""},
        };
        for (const auto& row : rows) EXPECT_EQ(Value(root, row.path), row.value) << row.path;
        RegistryKey* server = root.Find(cls + "\\InprocServer32");
        ASSERT_NE(server, nullptr);
        // The threading model is a named value of the key, not its default value, so the table
        // above cannot cover it.
        EXPECT_EQ(server->values["ThreadingModel"], "Apartment") << c.progId;
        // Six direct subkeys: ProgID, VersionIndependentProgID, Programmable, InprocServer32,
        // TypeLib and Implemented Categories. The two categories lie below the last one and do not
        // add to the count, so an extra key would show up here.
        EXPECT_EQ(root.Find(cls)->subkeys.size(), 6u) << c.progId;
    }
    // A host cannot create these classes, so registration must leave no key that suggests it
    // could.
    for (const Guid& clsid : kSubordinate) EXPECT_EQ(root.Find(ClassKey(clsid)), nullptr);
    EXPECT_EQ(root.Find("Classes\\ZEPOeMail.ZMailboxes"), nullptr);

    const struct {
        Guid libid;
        const char* version;
        const char* name;
    } libraries[] = {{kLibraryId, "2.0", "ZPEmlLib"}, {kVariantLibraryId, "1.0", "ZPVariantLib"}};
    for (const auto& library : libraries) {
        const std::string key = LibraryKey(library.libid, library.version);
        EXPECT_EQ(Value(root, key), library.name);
        // The library is registered under the module's own path, as its text is carried inside the
        // module.
        EXPECT_EQ(Value(root, key + "\\0\\linux"), path_);
        EXPECT_EQ(Value(root, key + "\\HELPDIR"), dir_);
    }

    // The scripts of all ten classes and the container's are carried.
    for (std::int32_t number = 101; number <= 111; ++number) {
        std::string_view script;
        EXPECT_TRUE(runtime::FindResource(module_, "REGISTRY", number, &script)) << number;
        // This directive is what should keep unregistration from taking the shared CLSID root with
        // it.
        EXPECT_NE(script.find("NeverRemove CLSID"), std::string_view::npos) << number;
    }
}

// An installer that loads the module by a relative path still registers
// the path that finds it from anywhere.
TEST_F(ServerModule, RegistersTheFullPathOfAModuleLoadedByARelativeOne) {
    // The current folder belongs to the whole process. It is switched just around the calls that
    // need it and restored before each assertion, so a failure cannot leave later tests in a
    // folder that TearDown deletes.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    // Open would load by the full path, so the load is done by hand. Storing the handle in module_
    // still lets TearDown close it.
    module_ = ::dlopen("./libzepoemail.so", RTLD_NOW | RTLD_LOCAL);
    std::filesystem::current_path(before);
    ASSERT_NE(module_, nullptr) << ::dlerror();
    auto reg = Function<runtime::RegisterServerFunction>("DllRegisterServer");
    ASSERT_NE(reg, nullptr);
    // Registration runs with the folder in which the relative name resolves, as it did at loading.
    std::filesystem::current_path(dir_);
    const Status s = reg();
    std::filesystem::current_path(before);
    ASSERT_EQ(s, runtime::kOk);
    RegistryKey root = Registry();
    // The registered path must equal the absolute one, although the module was loaded as
    // "./libzepoemail.so".
    EXPECT_EQ(Value(root, ClassKey(kVariantContainerClassId) + "\\InprocServer32"), path_);
    EXPECT_EQ(Value(root, LibraryKey(kLibraryId, "2.0") + "\\HELPDIR"), dir_);
}

TEST_F(ServerModule, RegisteringTwiceLeavesOneCopy) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(register_(), runtime::kOk);
    // The whole registry as text is the baseline, so a leftover or doubled key anywhere makes the
    // final comparison fail.
    const std::string once = runtime::FormatRegistry(Registry());
    // Left by an older version: stale content below the class keys goes.
    runtime::UpdateRegistry([](RegistryKey& root) {
        for (const CreatableClass& c : kCreatable) {
            root.Create(ClassKey(c.clsid) + "\\Stale");
            // A stale key below one that registration writes itself: rewriting Programmable is not
            // enough, its old subkeys have to go too.
            root.Create(ClassKey(c.clsid) + "\\Programmable\\Stale");
            // Find may be dereferenced here because the first registration has just created the
            // key.
            root.Find(ClassKey(c.clsid) + "\\InprocServer32")->SetDefault("/old/place.so");
        }
        return runtime::kOk;
    });
    ASSERT_EQ(register_(), runtime::kOk);
    EXPECT_EQ(runtime::FormatRegistry(Registry()), once);
}

TEST_F(ServerModule, UnregisteringLeavesTheClsidRootAndSucceeds) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(register_(), runtime::kOk);
    // A class of someone else under the same root, to show that unregistration removes just the
    // module's own keys.
    const std::string foreign = "Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}";
    runtime::UpdateRegistry([&](RegistryKey& root) {
        root.Create(foreign);
        return runtime::kOk;
    });
    ASSERT_EQ(unregister_(), runtime::kOk);
    ASSERT_EQ(unregister_(), runtime::kOk);  // nothing left to remove
    RegistryKey root = Registry();
    for (const CreatableClass& c : kCreatable) {
        EXPECT_EQ(root.Find(ClassKey(c.clsid)), nullptr) << c.progId;
        EXPECT_EQ(root.Find(std::string("Classes\\") + c.progId), nullptr);
        EXPECT_EQ(root.Find(std::string("Classes\\") + c.independentProgId), nullptr);
    }
    // The key of the library id itself is looked up, without a version, so an empty parent left
    // behind would be noticed.
    EXPECT_EQ(root.Find("Classes\\TypeLib\\" + runtime::FormatGuid(kLibraryId)), nullptr);
    EXPECT_EQ(root.Find("Classes\\TypeLib\\" + runtime::FormatGuid(kVariantLibraryId)), nullptr);
    EXPECT_NE(root.Find(foreign), nullptr);

    // With nothing else registered, the "CLSID" root itself stays.
    std::filesystem::remove(root_ + "/registry.txt");
    // Deleting the file also dropped the foreign class, so after this round nothing else holds the
    // root open.
    ASSERT_EQ(register_(), runtime::kOk);
    ASSERT_EQ(unregister_(), runtime::kOk);
    root = Registry();
    RegistryKey* clsid = root.Find("Classes\\CLSID");
    ASSERT_NE(clsid, nullptr);
    // The root has to be there but empty, which shows that it stays by rule and not because of a
    // remaining class.
    EXPECT_TRUE(clsid->subkeys.empty());
}

// A registry that cannot be written: registration stops at the first
// failure and reports it, unregistration reports success.
TEST_F(ServerModule, ARegistryThatCannotBeWritten) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // A plain file stands where the registry's folder would be. Opening a path through it fails
    // even for a user who may write anywhere, which taking away permissions would not ensure.
    const std::string blocker = root_ + "/not a folder";
    std::ofstream(blocker) << "x";
    ::setenv("ZEPO_REGISTRY_FILE", (blocker + "/registry.txt").c_str(), 1);
    EXPECT_TRUE(runtime::Failed(register_()));
    EXPECT_EQ(unregister_(), runtime::kOk);
}

// A module whose file is gone (replaced or removed under a running host)
// cannot give its type library: registration writes the classes and fails
// on the library unless a ".tlb" file beside it has one; unregistration
// removes the classes and succeeds either way.
TEST_F(ServerModule, TypeLibraryFromTheTlbFileOrNone) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // On Linux a deleted file stays mapped while it is loaded, so the exports can still be called;
    // what fails is reading the module by its path.
    std::filesystem::remove(path_);
    EXPECT_EQ(register_(), runtime::kElementNotFound);
    RegistryKey root = Registry();
    // The classes are written before the library is looked up, so they are present although the
    // call as a whole failed.
    EXPECT_EQ(Value(root, ClassKey(kVariantContainerClassId) + "\\InprocServer32"), path_);
    EXPECT_EQ(root.Find(LibraryKey(kLibraryId, "2.0")), nullptr);
    EXPECT_EQ(unregister_(), runtime::kOk);
    EXPECT_EQ(Registry().Find(ClassKey(kVariantContainerClassId)), nullptr);

    // The text comes from the module still in memory and is written under the module's name with
    // the ending ".tlb".
    ASSERT_NO_FATAL_FAILURE(WriteTypeLibraryFile());
    ASSERT_EQ(register_(), runtime::kOk);
    root = Registry();
    // The key still names the module and not the ".tlb" file that supplied the text.
    EXPECT_EQ(Value(root, LibraryKey(kLibraryId, "2.0") + "\\0\\linux"), path_);
    EXPECT_EQ(Value(root, LibraryKey(kLibraryId, "2.0") + "\\HELPDIR"), dir_);
    ASSERT_EQ(unregister_(), runtime::kOk);
    EXPECT_EQ(Registry().Find("Classes\\TypeLib\\" + runtime::FormatGuid(kLibraryId)), nullptr);
}

TEST_F(ServerModule, ClassObjectsOfTheCreatableClassesOnly) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const Guid& factoryIid = runtime::ClassFactory::kIid;
    // Starts as a non-null pointer, so the checks for null below prove that the call cleared it.
    void* out = &out;
    EXPECT_EQ(getClassObject_(&kVariantContainerClassId, &factoryIid, nullptr),
              runtime::kNullPointer);
    for (const Guid& clsid : kSubordinate) {
        EXPECT_EQ(getClassObject_(&clsid, &factoryIid, &out), runtime::kClassNotAvailable);
        EXPECT_EQ(out, nullptr);
    }
    const Guid unknown = runtime::GuidLiteral("00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(getClassObject_(&unknown, &factoryIid, &out), runtime::kClassNotAvailable);
    // A library id is a known GUID of the module but not a class, so it must be refused like a
    // foreign one.
    EXPECT_EQ(getClassObject_(&kLibraryId, &factoryIid, &out), runtime::kClassNotAvailable);

    for (const CreatableClass& c : kCreatable) {
        Ref<runtime::ClassFactory> factory;
        Status s = getClassObject_(&c.clsid, &factoryIid, factory.PutVoid());
        ASSERT_EQ(s, runtime::kOk) << c.progId;
        // One factory per class, asked for the interface requested.
        Ref<runtime::Unknown> again;
        ASSERT_EQ(getClassObject_(&c.clsid, &runtime::Unknown::kIid, again.PutVoid()),
                  runtime::kOk);
        // Compared as plain addresses, because the two references have different interface types.
        EXPECT_EQ(static_cast<void*>(again.get()), static_cast<void*>(factory.get()));
        EXPECT_EQ(getClassObject_(&c.clsid, &runtime::Dispatch::kIid, &out), runtime::kNoInterface);

        Ref<runtime::Dispatch> object;
        // The object made here also plays the outer object in the aggregation checks below.
        ASSERT_EQ(factory->CreateInstance(nullptr, runtime::Dispatch::kIid, object.PutVoid()),
                  runtime::kOk);
        // Aggregation: only the inner unknown is handed to an outer object.
        EXPECT_EQ(factory->CreateInstance(object.get(), runtime::Dispatch::kIid, &out),
                  runtime::kNoAggregation);
        EXPECT_EQ(out, nullptr);
        // Declared after object and therefore destroyed before it, so the inner object is released
        // while its outer one still exists.
        Ref<runtime::Unknown> inner;
        EXPECT_EQ(factory->CreateInstance(object.get(), runtime::Unknown::kIid, inner.PutVoid()),
                  runtime::kOk);
        EXPECT_TRUE(inner);
    }
}

TEST_F(ServerModule, TwoThreadsGetTheSameClassObject) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // The race can happen only at the first request to a newly loaded module, so one round could
    // easily miss it.
    for (int round = 0; round < 20; ++round) {
        // A fresh module each round, so the factory is made while both ask.
        if (round > 0) {
            Close();
            // If the module were still loaded, dlopen would return the same copy with its class
            // object already made, and the round would test nothing.
            ASSERT_FALSE(Loaded(path_));
            ASSERT_NO_FATAL_FAILURE(Open());
        }
        void* first = nullptr;
        void* second = nullptr;
        // The status is dropped inside the thread; a failed call shows up as a null or differing
        // pointer after the joins.
        auto get = [this](void** out) {
            getClassObject_(&kVariantContainerClassId, &runtime::ClassFactory::kIid, out);
        };
        std::thread a(get, &first), b(get, &second);
        a.join();
        b.join();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, second);
        // Each call handed out its own reference even though the pointer is the same, so two
        // releases are due. After them nothing may hold the module, as the next check states.
        static_cast<runtime::ClassFactory*>(first)->Release();
        static_cast<runtime::ClassFactory*>(second)->Release();
        EXPECT_EQ(canUnloadNow_(), runtime::kOk);
    }
}

// Installed as an installer does it, then used as a host does: by either
// ProgID through the runtime, kept loaded while anything of it lives
// (objects, a held class object, a server lock) and unloaded afterwards.
TEST_F(ServerModule, HostCreatesByProgIdAndTheRuntimeUnloadsTheModule) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(register_(), runtime::kOk);
    Close();
    // The test's own handle has to be gone, or the module would stay loaded no matter what the
    // runtime does.
    ASSERT_FALSE(Loaded(path_));

    // Asks the module without loading it. The three answers differ: kFalse for in use, kOk for
    // loaded but idle, and kFailure for not loaded at all.
    auto canUnloadNow = [this] {
        void* handle = ::dlopen(path_.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (handle == nullptr) return runtime::kFailure;
        auto can =
            reinterpret_cast<runtime::CanUnloadNowFunction>(::dlsym(handle, "DllCanUnloadNow"));
        Status s = can();
        ::dlclose(handle);
        return s;
    };

    for (const CreatableClass& c : kCreatable) {
        for (const char* progId : {c.progId, c.independentProgId}) {
            // Object and type information live for one pass of the inner loop, so both are
            // released before the check that follows it.
            Ref<runtime::Dispatch> object;
            ASSERT_EQ(runtime::CreateObject(progId, object.Put()), runtime::kOk) << progId;
            Ref<runtime::TypeInfo> info;
            ASSERT_EQ(object->GetTypeInfo(0, info.Put()), runtime::kOk);
            EXPECT_EQ(canUnloadNow(), runtime::kFalse) << progId;
        }
        // Expecting kOk and not kFailure shows that releasing the last object makes the module
        // idle but does not unload it; that waits for FreeUnusedModules.
        EXPECT_EQ(canUnloadNow(), runtime::kOk) << c.progId;
    }

    Ref<runtime::ClassFactory> factory;
    ASSERT_EQ(runtime::GetClassObject(kVariantContainerClassId, runtime::ClassFactory::kIid,
                                      factory.PutVoid()),
              runtime::kOk);
    EXPECT_EQ(canUnloadNow(), runtime::kFalse);  // a held class object
    // Taken while the class object is held, so that after the Reset the lock alone keeps the
    // module in use.
    EXPECT_EQ(factory->LockServer(true), runtime::kOk);
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), runtime::kFalse);  // the server lock
    // The cleanup must pass over a module that reports it is in use.
    runtime::FreeUnusedModules();
    ASSERT_TRUE(Loaded(path_));
    // The factory was given up above, so it is fetched again to undo the lock: each
    // LockServer(true) needs its LockServer(false).
    ASSERT_EQ(runtime::GetClassObject(kVariantContainerClassId, runtime::ClassFactory::kIid,
                                      factory.PutVoid()),
              runtime::kOk);
    EXPECT_EQ(factory->LockServer(false), runtime::kOk);
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), runtime::kOk);

    // With no object, class object or lock left, the same call that spared the module before must
    // now unload it.
    runtime::FreeUnusedModules();
    EXPECT_FALSE(Loaded(path_)) << "the runtime kept the module loaded";
}

// A subordinate object keeps the module loaded after the object that
// handed it out is gone.
TEST_F(ServerModule, ACollectionOfAMessageKeepsTheModuleLoaded) {
    const CreatableClass& message = kCreatable[2];
    ASSERT_EQ(message.clsid, kZEPOMessageClassId);
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(register_(), runtime::kOk);
    Close();

    Ref<runtime::Dispatch> object;
    ASSERT_EQ(runtime::CreateObject(message.progId, object.Put()), runtime::kOk);
    runtime::OwnedVariant authors;
    ASSERT_EQ(runtime::GetProperty(object.get(), u"Authors", &authors), runtime::kOk);
    ASSERT_EQ(authors.type, runtime::kVarDispatch);
    // Drops the message while the collection lives on in the variant.
    object.Reset();
    Ref<IZMailboxes> mailboxes;
    ASSERT_EQ(runtime::QueryAs(authors.dispatch, mailboxes.Put()), runtime::kOk);
    // QueryAs took a reference of its own. Emptying the variant leaves mailboxes as the sole
    // holder, so the Reset below is what frees the collection.
    authors = runtime::OwnedVariant();
    // Starts at -1, so that a count of 0 is known to have been written by the call.
    std::int32_t count = -1;
    EXPECT_EQ(mailboxes->get_Count(&count), runtime::kOk);
    EXPECT_EQ(count, 0);

    // This handle keeps the module mapped, so the function pointer can still be called after the
    // last object is gone.
    void* handle = ::dlopen(path_.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto canUnloadNow =
        reinterpret_cast<runtime::CanUnloadNowFunction>(::dlsym(handle, "DllCanUnloadNow"));
    EXPECT_EQ(canUnloadNow(), runtime::kFalse);
    mailboxes.Reset();
    EXPECT_EQ(canUnloadNow(), runtime::kOk);
    ::dlclose(handle);
    // Works only once the handle above is closed; an open one would keep the module loaded and
    // fail the check below.
    runtime::FreeUnusedModules();
    EXPECT_FALSE(Loaded(path_)) << "the runtime kept the module loaded";
}

}  // namespace
}  // namespace eml::automation

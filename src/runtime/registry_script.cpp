// The registry-script processor, the category stand-in and type library
// registration.
#include "runtime/registry_script.h"

#include <memory>
#include <new>

#include "runtime/type_library.h"

namespace eml::runtime {

namespace {

// One key of a parsed script, kept apart from RegistryKey because it also carries the removal
// flags and keeps the script's order. Having the whole script in this form before anything is
// applied means that a syntax error near its end changes nothing.
struct ScriptKey {
    std::string name;
    bool forceRemove = false;
    bool neverRemove = false;
    // Separates "= ''", which sets an empty default, from no default at all, which leaves an
    // existing one alone.
    bool hasValue = false;
    std::string value;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<ScriptKey> subkeys;
};

// The kind records whether text was quoted, so a quoted '{' or 'value' is a plain name and not
// syntax.
struct Token {
    enum Kind { kWord, kQuoted, kOpen, kClose, kEquals, kEnd } kind;
    std::string text;
};

// Keeps a view of the text, which must outlive the lexer.
class Lexer {
  public:
    explicit Lexer(std::string_view text) : text_(text) {}
    // False means an unterminated quote. The end of the text is a success with kEnd, and further
    // calls give kEnd again.
    bool Next(Token* t) {
        while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
        t->text.clear();
        if (pos_ >= text_.size()) {
            t->kind = Token::kEnd;
            return true;
        }
        char c = text_[pos_];
        if (c == '=') {
            ++pos_;
            t->kind = Token::kEquals;
            return true;
        }
        if (c == '\'') {
            t->kind = Token::kQuoted;
            for (++pos_; pos_ < text_.size(); ++pos_) {
                if (text_[pos_] == '\'') {
                    // Two apostrophes in a row stand for one and don't end the text: 'it''s' gives
                    // it's.
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                        t->text += '\'';
                        ++pos_;
                        continue;
                    }
                    ++pos_;
                    return true;
                }
                t->text += text_[pos_];
            }
            return false;  // unterminated
        }
        std::size_t start = pos_;
        while (pos_ < text_.size() && !IsSpace(text_[pos_]) && text_[pos_] != '=' &&
               text_[pos_] != '\'')
            ++pos_;
        t->text = std::string(text_.substr(start, pos_ - start));
        // A brace counts as one only when it is the whole word, so a bare {7DD95801-...} stays a
        // single name.
        t->kind = t->text == "{" ? Token::kOpen : t->text == "}" ? Token::kClose : Token::kWord;
        return true;
    }

  private:
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Recursive descent with one token of lookahead. Each rule starts with tok_ on its first token
// and, on success, leaves tok_ on the first token after it. After a false result the parser's
// position means nothing and parsing stops.
class ScriptParser {
  public:
    explicit ScriptParser(std::string_view text) : lex_(text) {}
    bool Parse(std::vector<ScriptKey>* keys) {
        if (!Advance()) return false;
        // Key takes at least a name or fails, so the loop moves on. A stray '}' at this level
        // fails in Name.
        while (tok_.kind != Token::kEnd) {
            ScriptKey key;
            if (!Key(&key, 1)) return false;
            keys->push_back(std::move(key));
        }
        return true;
    }

  private:
    bool Advance() { return lex_.Next(&tok_); }
    // Matches bare words only, so a key that is really called ForceRemove, NeverRemove or value
    // can be written in quotes.
    bool IsWord(const char* word) const {
        return tok_.kind == Token::kWord && SameName(tok_.text, word);
    }
    bool Name(std::string* out) {
        if (tok_.kind != Token::kWord && tok_.kind != Token::kQuoted) return false;
        *out = tok_.text;
        // The text is copied out before Advance, which overwrites tok_.
        return ValidKeyName(*out) && Advance();
    }
    // A quoted text, or a decimal number kept as its text.
    bool Value(std::string* out) {
        if (tok_.kind == Token::kWord) {
            // Digits are checked but not converted, so "007" stays as written and long numbers
            // can't overflow. For "-12" checking starts at 1; a lone "-" is refused.
            std::size_t i = tok_.text[0] == '-' ? 1 : 0;
            if (i == tok_.text.size()) return false;
            for (; i < tok_.text.size(); ++i) {
                if (tok_.text[i] < '0' || tok_.text[i] > '9') return false;
            }
        } else if (tok_.kind != Token::kQuoted) {
            return false;
        }
        *out = tok_.text;
        return Advance();
    }
    // depth counts the key itself: 1 for a top-level one.
    bool Key(ScriptKey* key, std::size_t depth) {
        // Tested before going deeper, which bounds the recursion here and in Register and
        // Unregister, which walk the same nesting.
        if (depth > kMaxKeyDepth) return false;
        // At most one flag is taken. In "ForceRemove NeverRemove" the second word is read as the
        // key's name.
        if (IsWord("ForceRemove")) {
            key->forceRemove = true;
            if (!Advance()) return false;
        } else if (IsWord("NeverRemove")) {
            key->neverRemove = true;
            if (!Advance()) return false;
        }
        if (!Name(&key->name)) return false;
        if (tok_.kind == Token::kEquals) {
            if (!Advance() || !Value(&key->value)) return false;
            key->hasValue = true;
        }
        // Without a block the key ends here, and the current token already belongs to what
        // follows.
        if (tok_.kind != Token::kOpen) return true;
        if (!Advance()) return false;
        while (tok_.kind != Token::kClose) {
            if (tok_.kind == Token::kEnd) return false;
            if (IsWord("value")) {
                std::pair<std::string, std::string> v;
                if (!Advance() || (tok_.kind != Token::kWord && tok_.kind != Token::kQuoted))
                    return false;
                // A value name skips ValidKeyName, so unlike a key name it may contain '\'.
                v.first = tok_.text;
                if (!Advance() || tok_.kind != Token::kEquals || !Advance() || !Value(&v.second))
                    return false;
                key->values.push_back(std::move(v));
                continue;
            }
            ScriptKey sub;
            if (!Key(&sub, depth + 1)) return false;
            key->subkeys.push_back(std::move(sub));
        }
        return Advance();
    }

    Lexer lex_;
    Token tok_{Token::kEnd, {}};
};

// Merges into what is there: values the script doesn't mention survive unless forceRemove erased
// the key first. Create can't give nullptr here, as the parser let through only valid names, which
// hold no '\' and so add exactly one level.
void Register(const ScriptKey& s, RegistryKey* parent) {
    if (s.forceRemove) parent->subkeys.erase(s.name);
    RegistryKey* key = parent->Create(s.name);
    if (s.hasValue) key->SetDefault(s.value);
    for (const auto& [name, value] : s.values) key->values[name] = value;
    for (const ScriptKey& sub : s.subkeys) Register(sub, key);
}

// Works from the leaves up, so a key emptied by the removal of its subkeys goes in the same pass.
// A subkey added by someone else keeps its parents alive.
void Unregister(const ScriptKey& s, RegistryKey* parent, bool topLevel) {
    auto it = parent->subkeys.find(s.name);
    if (it == parent->subkeys.end()) return;
    // At the top level the flag isn't followed; the key's contents are removed piece by piece
    // instead, which protects shared roots such as Classes.
    if (s.forceRemove && !topLevel) {
        parent->subkeys.erase(it);
        return;
    }
    RegistryKey* key = it->second.get();
    for (const ScriptKey& sub : s.subkeys) Unregister(sub, key, false);
    for (const auto& v : s.values) key->values.erase(v.first);
    if (s.neverRemove || topLevel) return;
    // A default value doesn't count as content: a key left with nothing else is erased. The
    // iterator is still valid, because the steps above changed the maps below this key, not the
    // parent's.
    if (key->subkeys.empty() && key->values.empty()) parent->subkeys.erase(it);
}

// Registration and removal both build their key names here, so they agree on the spelling.
std::string Braced(const Guid& g) {
    return FormatGuid(g, true);
}

}  // namespace

// Makes one pass and doesn't scan inserted values again, so a '%' inside a value stays as it is.
// In "a%X%b" open is 1, close is 3, the name is X and reading resumes at 4. If a name is listed
// twice, the first entry wins. On failure out may hold part of the result.
Status ExpandScript(std::string_view script, const Replacements& keys, std::string* out) noexcept {
    if (out == nullptr) return kNullPointer;
    try {
        out->clear();
        out->reserve(script.size());
        std::size_t pos = 0;
        while (pos < script.size()) {
            std::size_t open = script.find('%', pos);
            if (open == std::string_view::npos) {
                out->append(script.substr(pos));
                break;
            }
            out->append(script.substr(pos, open - pos));
            std::size_t close = script.find('%', open + 1);
            if (close == std::string_view::npos) return kInvalidArgument;
            std::string_view name = script.substr(open + 1, close - open - 1);
            // Two adjacent percent signs enclose an empty name: "100%%" gives "100%".
            if (name.empty()) {
                *out += '%';
            } else {
                const std::string* value = nullptr;
                for (const auto& [k, v] : keys) {
                    if (SameName(k, name)) {
                        value = &v;
                        break;
                    }
                }
                if (value == nullptr) return kInvalidArgument;
                *out += *value;
            }
            pos = close + 1;
        }
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// Expands, parses, then applies, in that order: the parser sees the replaced text, so a
// replacement value must fit the script's syntax where it stands.
Status ApplyScriptTo(RegistryKey* root, std::string_view script, const Replacements& keys,
                     ScriptMode mode) noexcept {
    if (root == nullptr) return kNullPointer;
    try {
        std::string text;
        Status s = ExpandScript(script, keys, &text);
        if (Failed(s)) return s;
        std::vector<ScriptKey> parsed;
        ScriptParser parser(text);
        if (!parser.Parse(&parsed)) return kInvalidArgument;
        // Apply to a copy so that an allocation failure halfway leaves no trace.
        RegistryKey work;
        // RegistryKey can't be copied because its subkeys are held by unique_ptr, so the copy is
        // made by writing the tree as text and parsing it.
        std::string formatted = FormatRegistry(*root);
        s = ParseRegistry(formatted, &work);
        if (Failed(s)) return s;
        for (const ScriptKey& key : parsed) {
            if (mode == ScriptMode::kRegister)
                Register(key, &work);
            else
                Unregister(key, &work, true);
        }
        *root = std::move(work);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// The script is expanded and parsed while the lock is held, and a failure there stops
// UpdateRegistry before it writes. Capturing by reference works because edit runs before
// UpdateRegistry returns.
Status ApplyRegistryScript(std::string_view script, const Replacements& keys,
                           ScriptMode mode) noexcept {
    return UpdateRegistry(
        [&](RegistryKey& root) { return ApplyScriptTo(&root, script, keys, mode); });
}

// Creates the class's key as well if it is missing. A category already recorded is found again, so
// repeating the call adds nothing.
Status RegisterClassCategories(const Guid& clsid, std::span<const Guid> categories) noexcept {
    return UpdateRegistry([&](RegistryKey& root) {
        RegistryKey* key =
            root.Create("Classes\\CLSID\\" + Braced(clsid) + "\\Implemented Categories");
        for (const Guid& c : categories) key->Create(Braced(c));
        return kOk;
    });
}

Status UnregisterClassCategories(const Guid& clsid, std::span<const Guid> categories) noexcept {
    return UpdateRegistry([&](RegistryKey& root) {
        std::string path = "Classes\\CLSID\\" + Braced(clsid) + "\\Implemented Categories";
        RegistryKey* key = root.Find(path);
        // Nothing recorded counts as success, so removal can be repeated.
        if (key == nullptr) return kOk;
        for (const Guid& c : categories) key->subkeys.erase(Braced(c));
        // The container key goes once it is empty; the class's own key stays.
        if (key->subkeys.empty() && key->values.empty()) root.Remove(path);
        return kOk;
    });
}

Status RegisterTypeLibrary(TypeLibrary* library, const std::string& path,
                           const std::string& helpDir) noexcept {
    if (library == nullptr) return kNullPointer;
    try {
        const LibraryDesc& lib = library->Describe();
        // Version 1.0 of a library is stored under "...\1.0", with both numbers in decimal. The
        // key is built outside the edit function, hence the handler for bad_alloc here in addition
        // to the one in UpdateRegistry.
        std::string key = "Classes\\TypeLib\\" + Braced(lib.guid) + "\\" +
                          std::to_string(lib.major) + "." + std::to_string(lib.minor);
        return UpdateRegistry([&](RegistryKey& root) {
            RegistryKey* version = root.Create(key);
            version->SetDefault(lib.name);
            // Creates two levels, "0" and "linux" below it. Registering the same version again
            // overwrites the three texts.
            version->Create("0\\linux")->SetDefault(path);
            version->Create("HELPDIR")->SetDefault(helpDir);
            return kOk;
        });
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// Builds the version name in the same form as RegisterTypeLibrary, or erase would not find it.
// With 1.0 and 2.0 registered, removing 1.0 keeps the library's key; removing 2.0 afterwards
// deletes it. An unknown library or version is a success.
Status UnregisterTypeLibrary(const Guid& libid, std::uint16_t major, std::uint16_t minor) noexcept {
    try {
        std::string libKey = "Classes\\TypeLib\\" + Braced(libid);
        std::string version = std::to_string(major) + "." + std::to_string(minor);
        return UpdateRegistry([&](RegistryKey& root) {
            RegistryKey* key = root.Find(libKey);
            if (key == nullptr) return kOk;
            key->subkeys.erase(version);
            if (key->subkeys.empty() && key->values.empty()) root.Remove(libKey);
            return kOk;
        });
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

}  // namespace eml::runtime

#include "arguments.hpp"

#include <vector>

namespace velmors::binding {

std::string FunctionDescription::display_name() const {
    std::string name;
    if (!class_name.empty()) {
        name.append(class_name).append(".");
    }
    name.append(function_name).append("()");
    return name;
}

namespace {

PyErr type_error(std::string message) { return PyErr::new_lazy(PyExc_TypeError, std::move(message)); }

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
void push_parameter_list(std::string& text, const std::vector<std::string_view>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() > 2) text += ",";
            text += i + 1 == names.size() ? " and " : " ";
        }
        text.append("'").append(names[i]).append("'");
    }
}

PyErr too_many_positional_arguments(const FunctionDescription& d, Py_ssize_t given) {
    const std::size_t maximum = d.positional_names.size();
    std::string text = d.display_name() + " takes ";
    if (d.required_positional_count == maximum) {
        text += std::to_string(maximum);
    } else {
        text += "from " + std::to_string(d.required_positional_count) + " to " + std::to_string(maximum);
    }
    text += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") + " given";
    return type_error(std::move(text));
}

PyErr unexpected_keyword_argument(const FunctionDescription& d, PyObject* name) {
    return type_error(d.display_name() + " got an unexpected keyword argument '" + python_format(name) + "'");
}

PyErr multiple_values_for_argument(const FunctionDescription& d, std::string_view name) {
    return type_error(d.display_name() + " got multiple values for argument '" + std::string(name) + "'");
}

PyErr positional_only_keyword_arguments(const FunctionDescription& d,
                                        const std::vector<std::string_view>& names) {
    std::string text = d.display_name() + " got some positional-only arguments passed as keyword arguments: ";
    push_parameter_list(text, names);
    return type_error(std::move(text));
}

PyErr missing_required_arguments(const FunctionDescription& d, std::string_view kind,
                                 const std::vector<std::string_view>& names) {
    std::string text = d.display_name() + " missing " + std::to_string(names.size()) + " required " +
                       std::string(kind) + (names.size() == 1 ? " argument: " : " arguments: ");
    push_parameter_list(text, names);
    return type_error(std::move(text));
}

PyErr missing_required_positional_arguments(const FunctionDescription& d, std::span<PyObject* const> slots) {
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < d.required_positional_count; ++i) {
        if (slots[i] == nullptr) missing.push_back(d.positional_names[i]);
    }
    return missing_required_arguments(d, "positional", missing);
}

PyErr missing_required_keyword_arguments(const FunctionDescription& d, std::span<PyObject* const> keyword_slots) {
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < d.keyword_only.size(); ++i) {
        if (d.keyword_only[i].is_required && keyword_slots[i] == nullptr) {
            missing.push_back(d.keyword_only[i].name);
        }
    }
    return missing_required_arguments(d, "keyword", missing);
}

// Binds one keyword argument; positional-only names are collected, not failed at once.
BindResult bind_keyword(const FunctionDescription& d, PyObject* name, PyObject* value,
                        std::span<PyObject*> slots, std::vector<std::string_view>& positional_only) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();  // a name that is not text, or has no UTF-8 form, matches nothing
        return unexpected_keyword_argument(d, name);
    }
    const std::string_view text(utf8, static_cast<std::size_t>(size));
    const std::size_t positional_count = d.positional_names.size();
    for (std::size_t k = 0; k < d.keyword_only.size(); ++k) {
        if (d.keyword_only[k].name == text) {
            PyObject*& slot = slots[positional_count + k];
            if (slot != nullptr) return multiple_values_for_argument(d, text);
            slot = value;
            return std::nullopt;
        }
    }
    for (std::size_t i = 0; i < positional_count; ++i) {
        if (d.positional_names[i] == text) {
            if (i < d.positional_only_count) {
                positional_only.push_back(d.positional_names[i]);
                return std::nullopt;
            }
            if (slots[i] != nullptr) return multiple_values_for_argument(d, text);
            slots[i] = value;
            return std::nullopt;
        }
    }
    return unexpected_keyword_argument(d, name);
}

// The checks that follow the keywords, shared by both calling forms.
BindResult check_complete(const FunctionDescription& d, Py_ssize_t nargs, std::span<PyObject*> slots,
                          const std::vector<std::string_view>& positional_only) {
    if (!positional_only.empty()) {
        return positional_only_keyword_arguments(d, positional_only);
    }
    const auto given = static_cast<std::size_t>(nargs);
    for (std::size_t i = given; i < d.required_positional_count; ++i) {
        if (slots[i] == nullptr) return missing_required_positional_arguments(d, slots);
    }
    const auto keyword_slots = slots.subspan(d.positional_names.size());
    for (std::size_t k = 0; k < d.keyword_only.size(); ++k) {
        if (d.keyword_only[k].is_required && keyword_slots[k] == nullptr) {
            return missing_required_keyword_arguments(d, keyword_slots);
        }
    }
    return std::nullopt;
}

}  // namespace

BindResult extract_arguments_fastcall(const FunctionDescription& d, PyObject* const* args,
                                      Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> slots) {
    const auto positional_count = static_cast<Py_ssize_t>(d.positional_names.size());
    if (args != nullptr) {
        for (Py_ssize_t i = 0; i < std::min(nargs, positional_count); ++i) {
            slots[static_cast<std::size_t>(i)] = args[i];
        }
    }
    if (nargs > positional_count) {
        return too_many_positional_arguments(d, nargs);
    }
    std::vector<std::string_view> positional_only;
    if (kwnames != nullptr) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
            if (auto error = bind_keyword(d, PyTuple_GET_ITEM(kwnames, i), args[nargs + i], slots, positional_only)) {
                return error;
            }
        }
    }
    return check_complete(d, nargs, slots, positional_only);
}

BindResult extract_arguments_from_tuple(const FunctionDescription& d, PyObject* args, PyObject* kwargs,
                                        std::span<PyObject*> slots, PyRef& keywords) {
    const auto positional_count = static_cast<Py_ssize_t>(d.positional_names.size());
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < std::min(nargs, positional_count); ++i) {
        slots[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
    }
    if (nargs > positional_count) {
        return too_many_positional_arguments(d, nargs);
    }
    std::vector<std::string_view> positional_only;
    if (kwargs != nullptr) {
        // The keywords are bound from a copy of the dict, taken under the dict's own
        // lock: the interpreter hands __new__ a dict of its own making, but a C caller
        // may pass one that another thread changes, or that a keyword's __str__ changes
        // while an error is worded. The copy keeps the values alive until conversion.
        keywords = PyRef::steal(PyDict_Copy(kwargs));
        if (!keywords) {
            return PyErr::fetch();
        }
        Py_ssize_t position = 0;
        PyObject* name = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(keywords.get(), &position, &name, &value)) {
            if (auto error = bind_keyword(d, name, value, slots, positional_only)) {
                return error;
            }
        }
    }
    return check_complete(d, nargs, slots, positional_only);
}

}  // namespace velmors::binding

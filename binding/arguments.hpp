// Binding a call's positional and keyword arguments to the parameters of a callable
// described by a constant FunctionDescription, with the interpreter's own wording for
// every way a call can be wrong.
#pragma once

#include <Python.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "py_err.hpp"

namespace velmors::binding {

struct KeywordOnlyParameter {
    std::string_view name;
    bool is_required;
};

struct FunctionDescription {
    std::string_view class_name;  // empty for a plain function
    std::string_view function_name;
    std::span<const std::string_view> positional_names;
    std::size_t positional_only_count;
    std::size_t required_positional_count;
    std::span<const KeywordOnlyParameter> keyword_only;

    // "Velmor.encrypt()": how every binding message names the callable.
    std::string display_name() const;
    std::size_t parameter_count() const { return positional_names.size() + keyword_only.size(); }
};

// Empty on success; the first failure otherwise.
using BindResult = std::optional<PyErr>;

// The vector calling form: `args` holds nargs positional arguments followed by one value
// for each name in `kwnames`. `slots` holds one entry per parameter, all null on entry;
// bound entries become borrowed references into the call's arguments.
BindResult extract_arguments_fastcall(const FunctionDescription& description,
                                      PyObject* const* args, Py_ssize_t nargs,
                                      PyObject* kwnames, std::span<PyObject*> slots);

// The tuple-and-dict calling form; `kwargs` may be null. The keywords are bound from a
// private copy of `kwargs`, left in `keywords`: the slots it fills borrow from that copy,
// which the caller keeps until it has converted them.
BindResult extract_arguments_from_tuple(const FunctionDescription& description, PyObject* args,
                                        PyObject* kwargs, std::span<PyObject*> slots, PyRef& keywords);

}  // namespace velmors::binding

// The batch entries zkt.dask maps over its workers: many candidates in one call, verified with
// the GIL released, each exactly as zkt.verify verifies it with the same options, returning
// one row a candidate (and, when asked for, every residual).

#include "batch_columns.hpp"
#include "call_options.hpp"
#include "convert.hpp"
#include "objects.hpp"

#include <zkt/verification/trajectory_table.hpp>

#if ZKT_PYTHON_HAS_FORMATS
#include <zkt/formats/formats.hpp>
#endif

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zkt::python {

namespace {

// Many candidates of one shape: states (K, T+1, n), controls (K, T, m), claimed (K,).
py::dict verify_batch(const ProblemObject& problem, py::handle states, py::handle controls, py::handle claimed,
                      py::handle abs_tol, py::handle rel_tol, py::handle deadline, py::handle provider,
                      py::handle max_residuals, py::handle max_queries, py::handle assurance, py::handle identity,
                      bool keep_residuals) {
    const CallOptions call = call_options(
        problem, call_keywords(problem, abs_tol, rel_tol, deadline, provider, max_residuals, max_queries, assurance, identity));
    const DoubleArray x = as_doubles(states, "states", 3);
    const DoubleArray u = as_doubles(controls, "controls", 3);
    const DoubleArray c = as_doubles(claimed, "claimed_objective", 1);
    const std::uint64_t count = x.shape[0];
    if (u.shape[0] != count || c.size() != count) {
        throw py::value_error("states, controls and claimed_objective must hold the same number of candidates");
    }
    BatchOutput output(static_cast<std::size_t>(count), keep_residuals);
    {
        py::gil_scoped_release release;
        verification::TrajectoryTable result;  // filled again for each candidate
        // Each candidate's arrays are read where they are, as zkt.verify reads a 2-D pair.
        const std::uint64_t x_rows = x.shape[1], x_size = x_rows * x.shape[2];
        const std::uint64_t u_rows = u.shape[1], u_size = u_rows * u.shape[2];
        for (std::uint64_t k = 0; k < count; ++k) {
            const verification::CandidateArrays candidate = arrays_candidate(
                call, {x.data + k * x_size, static_cast<std::size_t>(x_size)}, x_rows,
                {u.data + k * u_size, static_cast<std::size_t>(u_size)}, u_rows, c.data[k]);
            verification::verify_to_table(result, problem.resolved, candidate, options_now(call), call.provider);
            output.record(static_cast<std::size_t>(k), result, call.names_problem);
        }
    }
    return output.to_dict();
}

// A list of zkt.Candidate objects, each verified as zkt.verify(problem, candidate, **options)
// would verify it: its claims, its own options and limits where the call gives none.
py::dict verify_candidates(const ProblemObject& problem, py::handle candidates, py::handle abs_tol, py::handle rel_tol,
                           py::handle deadline, py::handle provider, py::handle max_residuals, py::handle max_queries,
                           py::handle assurance, py::handle identity, bool keep_residuals) {
    const CallKeywords keywords =
        call_keywords(problem, abs_tol, rel_tol, deadline, provider, max_residuals, max_queries, assurance, identity);
    std::vector<const CandidateObject*> files;
    std::vector<CallOptions> calls;
    for (const py::handle item : candidates) {
        const CandidateObject* file = candidate_of(item);
        if (file == nullptr) throw py::type_error("candidates must be zkt.Candidate objects, not " + type_name(item));
        files.push_back(file);
        calls.push_back(call_options(problem, keywords, file));
    }
    BatchOutput output(files.size(), keep_residuals);
    {
        // The candidates stay alive and unchanged: the caller holds the list, and they are immutable.
        py::gil_scoped_release release;
        verification::TrajectoryTable result;  // filled again for each candidate
        verification::TrajectoryWitness witness;  // likewise, keeping its rows' storage
        for (std::size_t k = 0; k < files.size(); ++k) {
            write_candidate(witness, calls[k], *files[k]);
            verification::verify_to_table(result, problem.resolved, witness, options_now(calls[k]), calls[k].provider);
            output.record(k, result, calls[k].names_problem);
        }
    }
    return output.to_dict();
}

#if ZKT_PYTHON_HAS_FORMATS

// Candidate files ("zkt.candidate/1"), each read here and verified as
// zkt.verify(problem, zkt.load_candidate(path), **options) would verify it. A file that cannot
// be read gets the row of load_candidate's exception, "FormatError: PATH: ...".
py::dict verify_files(const ProblemObject& problem, py::handle paths, py::handle abs_tol, py::handle rel_tol,
                      py::handle deadline, py::handle provider, py::handle max_residuals, py::handle max_queries,
                      py::handle assurance, py::handle identity, bool keep_residuals) {
    const CallKeywords keywords =
        call_keywords(problem, abs_tol, rel_tol, deadline, provider, max_residuals, max_queries, assurance, identity);
    std::vector<std::filesystem::path> files;
    for (const py::handle item : paths) files.push_back(py::cast<std::filesystem::path>(item));
    BatchOutput output(files.size(), keep_residuals);
    std::vector<std::pair<std::size_t, formats::FormatError>> unread;
    {
        py::gil_scoped_release release;
        // The batch's parallelism is its workers': each file is read on this thread alone,
        // which gives what the reader gives on any number of threads.
        formats::ReadLimits limits;
        limits.threads = 1;
        // The reader, the file and the result keep their memory from one file to the next, so
        // that files of one size allocate nothing large after the first.
        formats::CandidateFileReader reader(limits);
        formats::CandidateFile file;
        CandidateObject candidate;
        verification::TrajectoryTable result;
        for (std::size_t k = 0; k < files.size(); ++k) {
            formats::FormatResult<std::monostate> read = reader.read(files[k], file);
            if (read.index() != 0) {
                unread.emplace_back(k, std::get<1>(std::move(read)));
                continue;
            }
            std::swap(candidate.witness, file.witness);  // the rows go back to the file below
            candidate.absolute_tolerance = file.absolute_tolerance;
            candidate.relative_tolerance = file.relative_tolerance;
            candidate.deadline_ms = file.deadline_ms;
            candidate.names_problem = file.names_problem;
            const CallOptions call = call_options(problem, keywords, &candidate);
            // As write_candidate, with the file's own rows rather than a copy of them.
            apply_call(candidate.witness, call);
            verification::verify_to_table(result, problem.resolved, candidate.witness, options_now(call), call.provider);
            std::swap(candidate.witness, file.witness);
            output.record(k, result, call.names_problem);
        }
    }
    for (const auto& [row, error] : unread) {
        const py::object failure = format_exception(error);
        output.fail(row, py::str(py::type::handle_of(failure).attr("__name__")).cast<std::string>() + ": " +
                             py::str(failure).cast<std::string>());
    }
    return output.to_dict();
}

#endif

// states, controls and claimed_objective as zkt.verify reads them: the same arrays (or numpy's
// conversion of sequences), or the same exception.
py::tuple candidate_arrays(py::handle states, py::handle controls, py::handle claimed) {
    DoubleArray x = as_doubles(states, "states", 2);
    DoubleArray u = as_doubles(controls, "controls", 2);
    return py::make_tuple(std::move(x.array), std::move(u.array), as_double(claimed, "claimed_objective"));
}

// The common chunk of verify_many, (states, controls, claimed_objective) tuples of one shape that
// zkt.verify takes as they are, stacked in one pass: (states (K, T+1, n), controls (K, T, m),
// claimed (K,)). None when any item is another kind of candidate, of another shape, or one that
// zkt.verify refuses: the caller then reads them one by one (and reports the refusals).
py::object stack_triples(py::handle chunk) {
    if (!PyList_Check(chunk.ptr())) return py::none();
    const auto count = static_cast<std::size_t>(PyList_GET_SIZE(chunk.ptr()));
    std::vector<DoubleArray> states, controls;
    std::vector<double> claimed;
    states.reserve(count);
    controls.reserve(count);
    claimed.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        PyObject* item = PyList_GET_ITEM(chunk.ptr(), static_cast<Py_ssize_t>(k));
        if (!PyTuple_CheckExact(item) || PyTuple_GET_SIZE(item) != 3) return py::none();
        try {
            states.push_back(as_doubles(PyTuple_GET_ITEM(item, 0), "states", 2));
            controls.push_back(as_doubles(PyTuple_GET_ITEM(item, 1), "controls", 2));
            claimed.push_back(as_double(PyTuple_GET_ITEM(item, 2), "claimed_objective"));
        } catch (const py::error_already_set&) {
            return py::none();  // the exception (already taken from Python) is the slow path's to report
        }
        if (states[k].shape != states[0].shape || controls[k].shape != controls[0].shape) return py::none();
    }
    if (count == 0) return py::none();
    const auto stack = [&](const std::vector<DoubleArray>& arrays) {
        const std::uint64_t rows = arrays[0].rows(), cols = arrays[0].cols();
        py::array_t<double> out({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(rows),
                                 static_cast<py::ssize_t>(cols)});
        double* cell = out.mutable_data();
        for (const DoubleArray& array : arrays) cell = std::copy_n(array.data, rows * cols, cell);
        return out;
    };
    return py::make_tuple(stack(states), stack(controls),
                          py::array_t<double>(static_cast<py::ssize_t>(count), claimed.data()));
}

}  // namespace

void register_batch(py::module_& m) {
    m.def("_stack_triples", &stack_triples, py::arg("chunk"));

    m.def("_candidate_arrays", &candidate_arrays, py::arg("states"), py::arg("controls"), py::arg("claimed_objective"));

    m.def("_verify_candidates", &verify_candidates, py::arg("problem"), py::arg("candidates"),
          py::arg("abs_tol") = py::none(), py::arg("rel_tol") = py::none(), py::arg("deadline") = py::none(),
          py::arg("provider") = "clp", py::kw_only(), py::arg("max_residuals") = py::none(),
          py::arg("max_membership_queries") = py::none(), py::arg("assurance") = py::none(),
          py::arg("identity") = py::none(), py::arg("residuals") = false);

    m.def("_verify_batch", &verify_batch, py::arg("problem"), py::arg("states"), py::arg("controls"),
          py::arg("claimed_objective"), py::arg("abs_tol") = py::none(), py::arg("rel_tol") = py::none(),
          py::arg("deadline") = py::none(), py::arg("provider") = "clp", py::kw_only(),
          py::arg("max_residuals") = py::none(), py::arg("max_membership_queries") = py::none(),
          py::arg("assurance") = py::none(), py::arg("identity") = py::none(), py::arg("residuals") = false);

#if ZKT_PYTHON_HAS_FORMATS
    m.def("_verify_files", &verify_files, py::arg("problem"), py::arg("paths"), py::arg("abs_tol") = py::none(),
          py::arg("rel_tol") = py::none(), py::arg("deadline") = py::none(), py::arg("provider") = "clp",
          py::kw_only(), py::arg("max_residuals") = py::none(), py::arg("max_membership_queries") = py::none(),
          py::arg("assurance") = py::none(), py::arg("identity") = py::none(), py::arg("residuals") = false);
#endif
}

}  // namespace zkt::python

// A user's program: includes the whole public API and builds a matrix.
#include <zkt/zkt.hpp>

#include <cstdio>

int main() {
    zkt::numeric::DenseMatrixDeclaration declaration{2, 2, {1.0, 2.0, 3.0, 4.0}};
    const auto matrix = zkt::numeric::make_dense_matrix(declaration);
    if (matrix.index() != 0) {
        std::fputs("matrix rejected\n", stderr);
        return 1;
    }
    const auto& handle = std::get<0>(matrix);
    if (handle.rows() != 2 || handle.at(1, 0) != 3.0) {
        std::fputs("matrix read back wrongly\n", stderr);
        return 1;
    }
    return 0;
}

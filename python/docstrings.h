#pragma once
// Help text of the module, its types and every Tensor member, kept together so the wording stays
// consistent. Each text starts with one line of purpose, then Args, Returns and Raises. Overloaded
// names carry their text on the last overload, after all the signature lines pybind11 writes.

// Shared fragments, joined to the texts below by literal concatenation.
#define VORTA_DOC_OPERAND(name) \
    "Args:\n" \
    "    " name ": a Tensor of the same shape, or a number (int, float or bool).\n\n"
#define VORTA_DOC_BINARY_RAISES \
    "Raises:\n" \
    "    RuntimeError: \"Shape mismatch\" when the shapes differ (there is no broadcasting),\n" \
    "        \"Devices must match\", or \"CUDA is not enabled in this build.\" for a cuda\n" \
    "        tensor.\n" \
    "    TypeError: for an operand that is neither a Tensor nor a number."
#define VORTA_DOC_UNARY_TAIL \
    "Returns:\n" \
    "    Tensor: a new tensor of this tensor's shape and element type (integer results are\n" \
    "    truncated toward zero; nothing is raised for values outside the domain).\n\n" \
    "Raises:\n" \
    "    RuntimeError: \"CUDA is not enabled in this build.\" for a cuda tensor."
#define VORTA_DOC_OUT_OF_PLACE \
    "Returns:\n" \
    "    Tensor: a new tensor; with a tensor operand its element type is the promotion of the\n" \
    "    two (float64, else float32, else int64, else int32, else bool), with a number it is\n" \
    "    this tensor's own type. Elements are computed in double precision and stored back\n" \
    "    (integers truncated toward zero).\n\n"
#define VORTA_DOC_REFLECTED(note) \
    "Args:\n" \
    "    arg0: a number.\n\n" \
    "Returns:\n" \
    "    Tensor: a new tensor of this tensor's element type" note ".\n\n" \
    "Raises:\n" \
    "    RuntimeError: \"CUDA is not enabled in this build.\" for a cuda tensor.\n" \
    "    TypeError: for an operand that is not a number."
#define VORTA_DOC_IN_PLACE \
    "Shape, strides and element type stay as they are; every view of the same memory sees\n" \
    "the new values.\n\n" VORTA_DOC_OPERAND("other") \
    "Returns:\n" \
    "    Tensor: this same object.\n\n" VORTA_DOC_BINARY_RAISES \
    "\n        Every check runs before any element changes."
#define VORTA_DOC_AUGMENTED \
    VORTA_DOC_OPERAND("arg0") \
    "Returns:\n" \
    "    Tensor: a new object sharing this tensor's memory, which now holds the result; every\n" \
    "    other reference to the tensor sees the new values.\n\n" VORTA_DOC_BINARY_RAISES
#define VORTA_DOC_COMPARE(name) \
    "The result is not a bool tensor: it holds 1 where the relation holds and 0 elsewhere.\n\n" \
    VORTA_DOC_OPERAND(name) \
    "Returns:\n" \
    "    Tensor: 1/0 values in the promoted element type for a tensor operand, in this\n" \
    "    tensor's own type for a number.\n\n" VORTA_DOC_BINARY_RAISES
#define VORTA_DOC_SHAPE_ARGS \
    "Args:\n" \
    "    *shape: the sizes as separate ints or as one sequence; no sizes give a 0-d tensor.\n" \
    "        A vorta.dtype as the last positional argument sets the element type.\n" \
    "    dtype: element type, keyword (default float32); a positional dtype wins. Other\n" \
    "        keywords are ignored.\n\n"
#define VORTA_DOC_SHAPE_RAISES \
    "Raises:\n" \
    "    RuntimeError: when a size is not a non-negative int, or dtype is not a vorta.dtype\n" \
    "        (None included).\n" \
    "    MemoryError: when the memory cannot be allocated."
#define VORTA_DOC_LIKE_ARGS \
    "Args:\n" \
    "    input: the Tensor whose shape is used (its layout plays no part).\n"
#define VORTA_DOC_LIKE_TAIL \
    "    dtype: element type (default None: the input's).\n\n" \
    "Returns:\n" \
    "    Tensor: a new contiguous tensor of the input's shape.\n\n" \
    "Raises:\n" \
    "    RuntimeError: when dtype is neither None nor a vorta.dtype, or \"CUDA is not enabled\n" \
    "        in this build.\" for a cuda input.\n" \
    "    TypeError: when input is not a Tensor."
#define VORTA_DOC_VIEW_SHAPE \
    "Args:\n" \
    "    *shape: the new sizes as separate ints or as one sequence (a str is not one); one\n" \
    "        size may be -1 and is then inferred. No sizes give a 0-d result.\n\n"
#define VORTA_DOC_VIEW_RAISES \
    "    RuntimeError: \"Only one dimension can be -1\", \"Dimension cannot be negative (except\n" \
    "        -1)\", \"Invalid shape for view\" (the -1 cannot be inferred), \"Shape size must\n" \
    "        match tensor size\", or a size that is not an int."

namespace vorta::python::doc {

// ---- types ----

constexpr const char* dtype =
    "Element type of a tensor: float32, float64, int32, int64 or bool.\n\n"
    "Each member is also a module attribute of the same name; vorta.float, vorta.double,\n"
    "vorta.int and vorta.long are aliases equal to float32, float64, int32 and int64. A member\n"
    "equals only itself (never an int); int(member) gives its code, 0 to 4.";
constexpr const char* dtype_float32 = "32-bit IEEE floating point, code 0, 4 bytes";
constexpr const char* dtype_float64 = "64-bit IEEE floating point, code 1, 8 bytes";
constexpr const char* dtype_int32 = "32-bit signed integer, code 2, 4 bytes";
constexpr const char* dtype_int64 = "64-bit signed integer, code 3, 8 bytes";
constexpr const char* dtype_bool = "truth value stored in one byte, code 4";

constexpr const char* device =
    "Device tag of a tensor: cpu or cuda.\n\n"
    "This build computes on the cpu only: a cuda device can be made, but moving a tensor to it\n"
    "raises RuntimeError. Devices compare equal to equal devices and to their names; they are\n"
    "unhashable.";
constexpr const char* device_init =
    "Make a device from its name.\n\n"
    "Args:\n"
    "    arg0: \"cpu\" or \"cuda\" in any letter case; nothing is trimmed.\n\n"
    "Raises:\n"
    "    ValueError: \"Unknown device type: \" followed by the text, for any other name.";
constexpr const char* device_repr =
    "Text form: device(type='cpu') or device(type='cuda').\n\n"
    "Returns:\n"
    "    str";
constexpr const char* device_eq =
    "Whether the other device, or the device a name stands for, is this one.\n\n"
    "Args:\n"
    "    arg0: a vorta.device, or a device name in any letter case; a name that is no device\n"
    "        gives False.\n\n"
    "Returns:\n"
    "    bool\n\n"
    "Raises:\n"
    "    TypeError: for an object that is neither a device nor a str.";

constexpr const char* tensor_class =
    "n-dimensional array of float32, float64, int32, int64 or bool elements.\n\n"
    "Tensors come from the module functions (tensor, zeros, arange, rand, ...) and from other\n"
    "tensors; calling the class raises TypeError. Views (view, transpose, T, squeeze, ...)\n"
    "share their source's memory; every other operation returns a tensor with its own memory.\n"
    "Tensor-tensor operations need identical shapes (there is no broadcasting), and results\n"
    "never widen beyond the operands' types: integer tensors stay integer. Comparisons give\n"
    "1/0 tensors. Tensors are unhashable.";

// ---- Tensor: text form, metadata, copies ----

constexpr const char* repr =
    "Text form: \"tensor(\", the elements as nested bracketed rows, then \")\".\n\n"
    "Elements follow the logical index order, so a view prints what it shows. Floating\n"
    "elements are written in fixed notation with four decimals; continuation rows line up\n"
    "under the first. There is no dtype or device suffix.\n\n"
    "Returns:\n"
    "    str";
constexpr const char* numel =
    "Number of elements: the product of the sizes, 1 for a 0-d tensor.\n\n"
    "Returns:\n"
    "    int";
constexpr const char* shape = "Sizes of the dimensions as a tuple of ints; () for a 0-d tensor.";
constexpr const char* stride =
    "Distance between neighbouring elements of each dimension, counted in elements.\n\n"
    "Returns:\n"
    "    tuple of int: one entry per dimension; () for a 0-d tensor.";
constexpr const char* offset =
    "Position of the first element in the tensor's memory, counted in elements.\n\n"
    "Returns:\n"
    "    int";
constexpr const char* dtype_property = "Element type, a member of vorta.dtype.";
constexpr const char* ndim = "Number of dimensions; 0 for a 0-d tensor.";
constexpr const char* device_property =
    "Device the tensor lives on, a new vorta.device on every read.";
constexpr const char* to =
    "The tensor on the given device.\n\n"
    "Args:\n"
    "    arg0: a vorta.device, or a device name (\"cpu\" or \"cuda\", any letter case).\n\n"
    "Returns:\n"
    "    Tensor: this tensor itself, sharing its data, when it is already on that device.\n\n"
    "Raises:\n"
    "    ValueError: \"Unknown device type: \" followed by the text, for another name.\n"
    "    RuntimeError: \"CUDA is not enabled in this build.\" for cuda.\n"
    "    TypeError: for any other argument; a dtype too, since no member changes the element\n"
    "        type.";
constexpr const char* is_contiguous =
    "Whether the elements lie in row-major order without gaps (a bool; read it, do not call it).";
constexpr const char* contiguous =
    "The tensor with its elements packed in row-major order.\n\n"
    "Returns:\n"
    "    Tensor: this tensor itself, sharing its data, when it is already contiguous; else a\n"
    "    packed copy in logical order.";
constexpr const char* clone =
    "A copy with its own memory.\n\n"
    "Returns:\n"
    "    Tensor: a new contiguous tensor with the same shape, element type and values, in\n"
    "    logical order; later writes to either do not affect the other.";
constexpr const char* element_size =
    "Bytes per element: 4, 8, 4, 8 and 1 for float32, float64, int32, int64 and bool.\n\n"
    "Returns:\n"
    "    int";
constexpr const char* item =
    "The value of a one-element tensor as a Python number.\n\n"
    "Returns:\n"
    "    bool for a bool tensor, int for int32 and int64, float for float32 and float64. The\n"
    "    value passes through a double, so an int64 beyond 2**53 comes back rounded.\n\n"
    "Raises:\n"
    "    RuntimeError: \"item() can only be called for 1-element tensors\" unless the tensor\n"
    "        holds exactly one element (any shape such as (1, 1) qualifies).";
constexpr const char* tolist =
    "The elements as nested Python lists.\n\n"
    "Returns:\n"
    "    float for a 0-d tensor; otherwise nested lists, one level per dimension, in logical\n"
    "    order. Every element is a float, whatever the element type.";

// ---- Tensor: container protocol ----

constexpr const char* len =
    "Size of the first dimension.\n\n"
    "Returns:\n"
    "    int\n\n"
    "Raises:\n"
    "    TypeError: \"len() of a 0-d tensor\" for a 0-d tensor.";
constexpr const char* getitem =
    "Read t[key] as a new tensor.\n\n"
    "Args:\n"
    "    arg0: the key: an int (removes its dimension; negative counts from the end), a\n"
    "        slice (keeps the dimension), or a tuple of them for successive dimensions. Other\n"
    "        tuple items are skipped and items beyond the last dimension are ignored;\n"
    "        dimensions after the last one addressed are taken whole.\n\n"
    "Returns:\n"
    "    Tensor: a copy with its own memory. A tuple from which nothing takes effect, such as\n"
    "    (), gives a tensor sharing t's data.\n\n"
    "Raises:\n"
    "    IndexError: \"index out of range\" for an int outside [-size, size), or an int or\n"
    "        slice key on a 0-d tensor.\n"
    "    ValueError: \"Unsupported index type\" for a key that is not an int, slice or tuple\n"
    "        (None, Ellipsis, floats, lists, tensors); a slice step of 0 raises Python's own\n"
    "        ValueError.\n"
    "    RuntimeError: for an int that does not fit in 64 bits.";
constexpr const char* setitem =
    "Assign t[key] = value into t's own elements.\n\n"
    "Args:\n"
    "    arg0: the key, as for reading. An int or a tuple of ints only selects one element,\n"
    "        or the whole sub-tensor below it (every element for ()).\n"
    "    arg1: the value: a number, stored into every selected element with the element\n"
    "        conversion; for keys with a slice also a Tensor, whose elements are written in\n"
    "        row-major order into the selected positions (the shapes are not compared).\n\n"
    "Returns:\n"
    "    None\n\n"
    "Raises:\n"
    "    IndexError: \"index out of range\" for an int outside [-size, size) or more ints than\n"
    "        dimensions.\n"
    "    ValueError: \"Unsupported index type\" for an unsupported key.\n"
    "    RuntimeError: when the value is not a number (a Tensor with an int-only key\n"
    "        included), or a Tensor value with fewer elements than the selection.\n"
    "    t is left unchanged when anything is raised.";

// ---- Tensor: views ----

constexpr const char* T =
    "Transposed view: t() for up to 2 dimensions, the dimensions in reverse order for more.";
constexpr const char* view =
    "View with a new shape over the same memory.\n\n" VORTA_DOC_VIEW_SHAPE
    "Returns:\n"
    "    Tensor: a view sharing the data, elements in the same logical order.\n\n"
    "Raises:\n" VORTA_DOC_VIEW_RAISES "\n"
    "    RuntimeError: when the tensor is not contiguous and its strides cannot show the new\n"
    "        shape; use reshape then.";
constexpr const char* reshape =
    "The tensor with a new shape: a view when its strides allow, else a packed copy.\n\n"
    VORTA_DOC_VIEW_SHAPE
    "Returns:\n"
    "    Tensor: the elements in the same logical order, sharing the data whenever possible.\n\n"
    "Raises:\n" VORTA_DOC_VIEW_RAISES;
constexpr const char* transpose =
    "View with two dimensions swapped.\n\n"
    "Args:\n"
    "    dim0: a dimension, a non-negative int.\n"
    "    dim1: the dimension to swap it with, a non-negative int.\n\n"
    "Returns:\n"
    "    Tensor: a view sharing the data.\n\n"
    "Raises:\n"
    "    IndexError: \"Dimension out of range for transpose\" when either is not below ndim.\n"
    "    TypeError: for a negative dimension.";
constexpr const char* t =
    "Matrix transpose: a 2-d tensor with its two dimensions swapped.\n\n"
    "Returns:\n"
    "    Tensor: a view sharing the data; a 0-d or 1-d tensor is returned as it is.\n\n"
    "Raises:\n"
    "    RuntimeError: \"t() expects a tensor with <= 2 dimensions\" for more dimensions.";
constexpr const char* squeeze =
    "View without size-1 dimensions.\n\n"
    "Args:\n"
    "    dim: when given, only this dimension (negative counts from the end) is removed, and\n"
    "        only if its size is 1; otherwise the tensor is returned as it is. Without dim\n"
    "        every size-1 dimension is removed.\n\n"
    "Returns:\n"
    "    Tensor: a view sharing the data.\n\n"
    "Raises:\n"
    "    IndexError: \"dim out of range\" when dim lies outside [-ndim, ndim).";
constexpr const char* unsqueeze =
    "View with a new size-1 dimension.\n\n"
    "Args:\n"
    "    dim: position of the new dimension, 0 to ndim; negative counts from the end, so -1\n"
    "        appends it.\n\n"
    "Returns:\n"
    "    Tensor: a view sharing the data.\n\n"
    "Raises:\n"
    "    IndexError: \"dim out of range\" when dim lies outside [-ndim - 1, ndim].";
constexpr const char* permute =
    "View with the dimensions reordered.\n\n"
    "Args:\n"
    "    *dims: a permutation of the dimensions, as separate ints or as one sequence;\n"
    "        negative entries count from the end. Dimension i of the result is dimension\n"
    "        dims[i] of the tensor.\n\n"
    "Returns:\n"
    "    Tensor: a view sharing the data.\n\n"
    "Raises:\n"
    "    RuntimeError: \"number of dims doesn't match tensor dimension\", \"repeated dim in\n"
    "        permute\", or an entry that is not an int.\n"
    "    IndexError: \"dim out of range\" for an entry outside [-ndim, ndim).";
constexpr const char* flatten =
    "The tensor with dimensions start_dim to end_dim merged into one.\n\n"
    "Args:\n"
    "    start_dim: first dimension to merge (default 0); negative counts from the end.\n"
    "    end_dim: last dimension to merge (default -1, the last).\n\n"
    "Returns:\n"
    "    Tensor: as reshape, a view when the strides allow, else a packed copy; a 0-d tensor\n"
    "    is returned as it is.\n\n"
    "Raises:\n"
    "    IndexError: \"invalid start_dim or end_dim\" unless 0 <= start_dim <= end_dim < ndim\n"
    "        once negative values are counted from the end.";

// ---- Tensor: arithmetic ----

constexpr const char* add =
    "Elementwise sum self + other, as a new tensor.\n\n" VORTA_DOC_OPERAND("other")
    VORTA_DOC_OUT_OF_PLACE VORTA_DOC_BINARY_RAISES;
constexpr const char* sub =
    "Elementwise difference self - other, as a new tensor.\n\n" VORTA_DOC_OPERAND("other")
    VORTA_DOC_OUT_OF_PLACE VORTA_DOC_BINARY_RAISES;
constexpr const char* mul =
    "Elementwise product self * other, as a new tensor.\n\n" VORTA_DOC_OPERAND("other")
    VORTA_DOC_OUT_OF_PLACE VORTA_DOC_BINARY_RAISES;
constexpr const char* div =
    "Elementwise quotient self / other, as a new tensor.\n\n"
    "Integer quotients are truncated toward zero (not floored). Division by a number\n"
    "multiplies by its reciprocal, which can differ from true division in the last bit.\n\n"
    VORTA_DOC_OPERAND("other") VORTA_DOC_OUT_OF_PLACE VORTA_DOC_BINARY_RAISES;
constexpr const char* add_ =
    "In-place sum: adds other into this tensor's elements.\n\n" VORTA_DOC_IN_PLACE;
constexpr const char* sub_ =
    "In-place difference: subtracts other from this tensor's elements.\n\n" VORTA_DOC_IN_PLACE;
constexpr const char* mul_ =
    "In-place product: multiplies this tensor's elements by other.\n\n" VORTA_DOC_IN_PLACE;
constexpr const char* div_ =
    "In-place quotient: divides this tensor's elements by other.\n\n" VORTA_DOC_IN_PLACE;
constexpr const char* fill_ =
    "Set every element to value, in place.\n\n"
    "Args:\n"
    "    value: a number, stored with the element conversion (integers truncated toward zero,\n"
    "        bool true when non-zero).\n\n"
    "Returns:\n"
    "    Tensor: this same object.";
constexpr const char* zero_ =
    "Set every element to 0, in place.\n\n"
    "Returns:\n"
    "    Tensor: this same object.";

// ---- Tensor: unary math ----

constexpr const char* pow =
    "Elementwise power self ** exponent, as a new tensor.\n\n"
    "Args:\n"
    "    exponent: a number, or a Tensor of exponents of the same shape.\n\n"
    "Returns:\n"
    "    Tensor: of this tensor's element type for a number (integer results truncated\n"
    "    toward zero), of the promoted type of the two for a tensor.\n\n"
    "Raises:\n"
    "    RuntimeError: \"Shape mismatch\" or \"Devices must match\" for a tensor exponent, and\n"
    "        \"CUDA is not enabled in this build.\" for a cuda tensor.\n"
    "    TypeError: for an exponent that is neither a Tensor nor a number.";
constexpr const char* sqrt =
    "Elementwise square root, in the tensor's own element type.\n\n" VORTA_DOC_UNARY_TAIL;
constexpr const char* exp =
    "Elementwise exponential e ** x, in the tensor's own element type.\n\n" VORTA_DOC_UNARY_TAIL;
constexpr const char* log =
    "Elementwise natural logarithm, in the tensor's own element type.\n\n" VORTA_DOC_UNARY_TAIL;
constexpr const char* abs =
    "Elementwise absolute value, in the tensor's own element type.\n\n" VORTA_DOC_UNARY_TAIL;
constexpr const char* neg =
    "Elementwise negation -x, in the tensor's own element type.\n\n" VORTA_DOC_UNARY_TAIL;
constexpr const char* clamp =
    "Elementwise clamp into [min, max]: the upper bound is applied first, then the lower.\n\n"
    "Args:\n"
    "    min: lower bound (default -1e300).\n"
    "    max: upper bound (default 1e300); when min > max every element becomes min.\n\n"
    VORTA_DOC_UNARY_TAIL;

// ---- Tensor: comparisons ----

constexpr const char* eq =
    "Elementwise self == other as 1/0 values.\n\n" VORTA_DOC_COMPARE("other");
constexpr const char* ne =
    "Elementwise self != other as 1/0 values.\n\n" VORTA_DOC_COMPARE("other");
constexpr const char* lt = "Elementwise self < other as 1/0 values.\n\n" VORTA_DOC_COMPARE("other");
constexpr const char* le =
    "Elementwise self <= other as 1/0 values.\n\n" VORTA_DOC_COMPARE("other");
constexpr const char* gt = "Elementwise self > other as 1/0 values.\n\n" VORTA_DOC_COMPARE("other");
constexpr const char* ge =
    "Elementwise self >= other as 1/0 values.\n\n" VORTA_DOC_COMPARE("other");

// ---- Tensor: operators ----

constexpr const char* op_add =
    "self + other; as add.\n\n" VORTA_DOC_OPERAND("arg0") VORTA_DOC_OUT_OF_PLACE
    VORTA_DOC_BINARY_RAISES;
constexpr const char* op_radd =
    "number + self; as add with the number.\n\n" VORTA_DOC_REFLECTED("");
constexpr const char* op_iadd = "self += other: adds in place.\n\n" VORTA_DOC_AUGMENTED;
constexpr const char* op_sub =
    "self - other; as sub.\n\n" VORTA_DOC_OPERAND("arg0") VORTA_DOC_OUT_OF_PLACE
    VORTA_DOC_BINARY_RAISES;
constexpr const char* op_rsub =
    "number - self, computed as self * -1 + number in this tensor's element type.\n\n"
    VORTA_DOC_REFLECTED(" (a bool tensor stays bool in\n    both steps)");
constexpr const char* op_isub = "self -= other: subtracts in place.\n\n" VORTA_DOC_AUGMENTED;
constexpr const char* op_mul =
    "self * other; as mul.\n\n" VORTA_DOC_OPERAND("arg0") VORTA_DOC_OUT_OF_PLACE
    VORTA_DOC_BINARY_RAISES;
constexpr const char* op_rmul =
    "number * self; as mul with the number.\n\n" VORTA_DOC_REFLECTED("");
constexpr const char* op_imul = "self *= other: multiplies in place.\n\n" VORTA_DOC_AUGMENTED;
constexpr const char* op_truediv =
    "self / other; as div. A number divided by a tensor raises TypeError.\n\n"
    VORTA_DOC_OPERAND("arg0")
    VORTA_DOC_OUT_OF_PLACE VORTA_DOC_BINARY_RAISES;
constexpr const char* op_itruediv = "self /= other: divides in place.\n\n" VORTA_DOC_AUGMENTED;
constexpr const char* op_pow =
    "self ** exponent; as pow. A number raised to a tensor raises TypeError.\n\n"
    "Args:\n"
    "    arg0: a number, or a Tensor of exponents of the same shape.\n\n"
    "Returns:\n"
    "    Tensor: of this tensor's element type for a number, of the promoted type for a\n"
    "    tensor.\n\n" VORTA_DOC_BINARY_RAISES;
constexpr const char* op_neg = "Elementwise negation -self; as neg.\n\n" VORTA_DOC_UNARY_TAIL;
constexpr const char* op_eq =
    "self == other as a 1/0 tensor; as eq. Comparing with None or a str raises TypeError.\n\n"
    VORTA_DOC_COMPARE("arg0");
constexpr const char* op_ne = "self != other as a 1/0 tensor; as ne.\n\n" VORTA_DOC_COMPARE("arg0");
constexpr const char* op_lt = "self < other as a 1/0 tensor; as lt.\n\n" VORTA_DOC_COMPARE("arg0");
constexpr const char* op_le = "self <= other as a 1/0 tensor; as le.\n\n" VORTA_DOC_COMPARE("arg0");
constexpr const char* op_gt = "self > other as a 1/0 tensor; as gt.\n\n" VORTA_DOC_COMPARE("arg0");
constexpr const char* op_ge = "self >= other as a 1/0 tensor; as ge.\n\n" VORTA_DOC_COMPARE("arg0");

// ---- Tensor: matrix product and reductions ----

constexpr const char* matmul =
    "Matrix product of two 2-d tensors.\n\n"
    "Args:\n"
    "    other: a 2-d Tensor of shape (K, N) when this tensor has shape (M, K).\n\n"
    "Returns:\n"
    "    Tensor: shape (M, N), of the promoted element type; each element sums its K products\n"
    "    in ascending order.\n\n"
    "Raises:\n"
    "    RuntimeError: \"matmul expects 2D tensors\", \"Matrix inner dimensions must match\",\n"
    "        or \"CUDA is not enabled in this build.\" for a cuda tensor.\n"
    "    TypeError: when other is not a Tensor.";
constexpr const char* op_matmul = "self @ other; as matmul.\n\n"
    "Args:\n"
    "    other: a 2-d Tensor whose row count is this tensor's column count.\n\n"
    "Returns:\n"
    "    Tensor: the matrix product.\n\n"
    "Raises:\n"
    "    RuntimeError: \"matmul expects 2D tensors\", \"Matrix inner dimensions must match\",\n"
    "        or \"CUDA is not enabled in this build.\" for a cuda tensor.\n"
    "    TypeError: when other is not a Tensor.";
constexpr const char* sum =
    "Sum of all elements, or along one dimension.\n\n"
    "Args:\n"
    "    dim: when given, the dimension to reduce; negative counts from the end.\n"
    "    keepdim: keep the reduced dimension with size 1 (default False).\n\n"
    "Returns:\n"
    "    Tensor: 0-d without dim (read it with item()), else the shape without dim. A bool\n"
    "    tensor sums to int64; other types keep their own (integer sums are truncated).\n\n"
    "Raises:\n"
    "    IndexError: \"dim out of range\" when dim lies outside [-ndim, ndim).";
constexpr const char* mean =
    "Mean of all elements, or along one dimension.\n\n"
    "Args:\n"
    "    dim: when given, the dimension to reduce; negative counts from the end.\n"
    "    keepdim: keep the reduced dimension with size 1 (default False).\n\n"
    "Returns:\n"
    "    Tensor: 0-d without dim, else the shape without dim; of the sum's element type. The\n"
    "    sum is multiplied by the reciprocal of the count, so integer means are truncated and\n"
    "    can fall one below the exact quotient.\n\n"
    "Raises:\n"
    "    IndexError: \"dim out of range\" when dim lies outside [-ndim, ndim).";
#define VORTA_DOC_DIM_ARGS \
    "Args:\n" \
    "    dim: when given, the dimension to reduce; negative counts from the end.\n" \
    "    keepdim: keep the reduced dimension with size 1 (default False).\n\n"
#define VORTA_DOC_DIM_RAISES \
    "    IndexError: \"dim out of range\" when dim lies outside [-ndim, ndim)."
constexpr const char* max =
    "Largest element, of the whole tensor or along one dimension, in the same element type.\n\n"
    "NaN elements are passed over; a result is NaN only when every element it covers is NaN.\n"
    "Along a dimension the values alone are returned; argmax gives their positions.\n\n"
    VORTA_DOC_DIM_ARGS
    "Returns:\n"
    "    Tensor: 0-d without dim, else the shape without dim.\n\n"
    "Raises:\n"
    "    RuntimeError: \"cannot perform max on empty tensor\" when there are no elements, or\n"
    "        when the reduced dimension has length 0.\n" VORTA_DOC_DIM_RAISES;
constexpr const char* min =
    "Smallest element, of the whole tensor or along one dimension, in the same element type.\n\n"
    "NaN elements are passed over; a result is NaN only when every element it covers is NaN.\n"
    "Along a dimension the values alone are returned; argmin gives their positions.\n\n"
    VORTA_DOC_DIM_ARGS
    "Returns:\n"
    "    Tensor: 0-d without dim, else the shape without dim.\n\n"
    "Raises:\n"
    "    RuntimeError: \"cannot perform min on empty tensor\" when there are no elements, or\n"
    "        when the reduced dimension has length 0.\n" VORTA_DOC_DIM_RAISES;
#define VORTA_DOC_ARG(which, op)                                                                 \
    "Index of the first " which " element, of the flattened tensor or along one dimension.\n\n" \
    "The index points at the first element equal to what " op " gives (NaN elements are\n"        \
    "passed over; where every element is NaN, at the first one).\n\n"                            \
    "Args:\n"                                                                                    \
    "    dim: the dimension to reduce, negative counting from the end; None (the default)\n"     \
    "        indexes the tensor flattened in row-major order.\n"                                 \
    "    keepdim: keep the reduced dimension with size 1 (default False); without dim, keep\n"   \
    "        every dimension with size 1.\n\n"                                                   \
    "Returns:\n"                                                                                 \
    "    Tensor: int64; 0-d without dim, else the shape without dim.\n\n"                        \
    "Raises:\n"                                                                                  \
    "    RuntimeError: \"cannot perform arg" op " on empty tensor\" when there are no\n"          \
    "        elements, or when the reduced dimension has length 0.\n" VORTA_DOC_DIM_RAISES
constexpr const char* argmax = VORTA_DOC_ARG("largest", "max");
constexpr const char* argmin = VORTA_DOC_ARG("smallest", "min");
#undef VORTA_DOC_ARG
constexpr const char* prod =
    "Product of all elements or along one dimension, in the same element type.\n\n"
    "The whole product is taken in double precision, then stored; along a dimension each\n"
    "product is taken in the element type itself, in index order (integers wrap around).\n\n"
    VORTA_DOC_DIM_ARGS
    "Returns:\n"
    "    Tensor: 0-d without dim, else the shape without dim; 1 where there are no elements.\n\n"
    "Raises:\n" VORTA_DOC_DIM_RAISES;
constexpr const char* var =
    "Variance of all elements, as a 0-d tensor.\n\n"
    "Args:\n"
    "    unbiased: divide by the count minus one (default True) instead of the count.\n\n"
    "Returns:\n"
    "    Tensor: 0-d, of the sum's element type (int64 for bool; integer values truncated);\n"
    "    0 for a single element or none.";
constexpr const char* standard_deviation =
    "Standard deviation of all elements: the square root of var, as a 0-d tensor.\n\n"
    "Args:\n"
    "    unbiased: divide by the count minus one (default True) instead of the count.\n\n"
    "Returns:\n"
    "    Tensor: 0-d, of the element type of var.";
constexpr const char* all =
    "Whether every element is non-zero, of the whole tensor or along one dimension.\n\n"
    VORTA_DOC_DIM_ARGS
    "Returns:\n"
    "    Tensor: bool; 0-d without dim, else the shape without dim. True where there are no\n"
    "    elements. NaN counts as non-zero.\n\n"
    "Raises:\n" VORTA_DOC_DIM_RAISES;
constexpr const char* any =
    "Whether some element is non-zero, of the whole tensor or along one dimension.\n\n"
    VORTA_DOC_DIM_ARGS
    "Returns:\n"
    "    Tensor: bool; 0-d without dim, else the shape without dim. False where there are no\n"
    "    elements. NaN counts as non-zero.\n\n"
    "Raises:\n" VORTA_DOC_DIM_RAISES;
#undef VORTA_DOC_DIM_ARGS
#undef VORTA_DOC_DIM_RAISES

// ---- module functions ----

constexpr const char* manual_seed =
    "Seed the calling thread's random generator, making its streams reproducible.\n\n"
    "Args:\n"
    "    seed: an int in [0, 2**64); only its low 32 bits are used.\n\n"
    "Returns:\n"
    "    None\n\n"
    "Raises:\n"
    "    TypeError: for a negative, too large or non-int seed.";
constexpr const char* cat =
    "Join tensors along an existing dimension.\n\n"
    "Args:\n"
    "    tensors: a non-empty list or tuple of tensors with equal sizes outside dim.\n"
    "    dim: the dimension to join along (default 0); negative counts from the end.\n\n"
    "Returns:\n"
    "    Tensor: a new tensor of the first tensor's element type; other types are converted.\n\n"
    "Raises:\n"
    "    RuntimeError: \"cat expects a non-empty list of tensors\", \"All tensors must have the\n"
    "        same number of dimensions\", \"Sizes of tensors must match except in cat\n"
    "        dimension\".\n"
    "    IndexError: \"dim out of range\" (0-d tensors cannot be joined).\n"
    "    TypeError: when tensors is not a sequence of Tensor.";
constexpr const char* stack =
    "Join tensors of one shape along a new dimension.\n\n"
    "Args:\n"
    "    tensors: a non-empty list or tuple of tensors of the same shape.\n"
    "    dim: position of the new dimension, 0 to ndim (default 0); negative counts from the\n"
    "        end.\n\n"
    "Returns:\n"
    "    Tensor: a new tensor of the first tensor's element type.\n\n"
    "Raises:\n"
    "    RuntimeError: \"stack expects a non-empty list of tensors\", or \"Sizes of tensors must\n"
    "        match except in cat dimension\" and \"All tensors must have the same number of\n"
    "        dimensions\" for differing shapes.\n"
    "    IndexError: \"dim out of range\".\n"
    "    TypeError: when tensors is not a sequence of Tensor.";
constexpr const char* split =
    "Cut a tensor into pieces of one size along a dimension.\n\n"
    "Args:\n"
    "    tensor: the Tensor to cut.\n"
    "    split_size_or_sections: length of each piece along dim, a non-negative int; the\n"
    "        last piece may be shorter.\n"
    "    dim: the dimension to cut (default 0); negative counts from the end.\n\n"
    "Returns:\n"
    "    list of Tensor: copies with their own memory; empty when the dimension has size 0.\n\n"
    "Raises:\n"
    "    IndexError: \"dim out of range\".\n"
    "    ValueError: \"split expects split_size > 0 for a non-empty dimension\".\n"
    "    TypeError: for a negative size or a tensor argument that is not a Tensor.";
constexpr const char* chunk =
    "Cut a tensor into at most the given number of pieces along a dimension.\n\n"
    "Args:\n"
    "    tensor: the Tensor to cut.\n"
    "    chunks: a positive int; every piece but the last has ceil(size / chunks) elements\n"
    "        along dim, so fewer than chunks pieces can result.\n"
    "    dim: the dimension to cut (default 0); negative counts from the end.\n\n"
    "Returns:\n"
    "    list of Tensor: copies with their own memory; empty when the dimension has size 0.\n\n"
    "Raises:\n"
    "    ValueError: \"chunk expects number of chunks > 0\".\n"
    "    IndexError: \"dim out of range\".\n"
    "    TypeError: for a negative count or a tensor argument that is not a Tensor.";
constexpr const char* where =
    "Elementwise selection: input where condition is non-zero, other elsewhere.\n\n"
    "Args:\n"
    "    condition: a Tensor of any element type; a non-zero element selects input.\n"
    "    input: a Tensor of the same shape; it sets the result's element type.\n"
    "    other: a Tensor of the same shape; its values are converted to input's type.\n\n"
    "Returns:\n"
    "    Tensor: a new tensor of input's shape and element type.\n\n"
    "Raises:\n"
    "    RuntimeError: \"shapes of condition, input, and other must match\" (no broadcasting).\n"
    "    TypeError: when an argument is not a Tensor.";
constexpr const char* empty =
    "Tensor of the given shape with uninitialised elements.\n\n" VORTA_DOC_SHAPE_ARGS
    "Returns:\n"
    "    Tensor: a new contiguous cpu tensor; its values are unspecified until written.\n\n"
    VORTA_DOC_SHAPE_RAISES;
constexpr const char* zeros =
    "Tensor of the given shape filled with zeros.\n\n" VORTA_DOC_SHAPE_ARGS
    "Returns:\n"
    "    Tensor: a new contiguous cpu tensor.\n\n" VORTA_DOC_SHAPE_RAISES;
constexpr const char* ones =
    "Tensor of the given shape filled with ones.\n\n" VORTA_DOC_SHAPE_ARGS
    "Returns:\n"
    "    Tensor: a new contiguous cpu tensor.\n\n" VORTA_DOC_SHAPE_RAISES;
constexpr const char* full =
    "Tensor of the given shape with every element set to fill_value.\n\n"
    "Args:\n"
    "    shape: an int, or a sequence of ints.\n"
    "    fill_value: a number, stored with the element conversion (integers truncated toward\n"
    "        zero, bool true when non-zero).\n"
    "    dtype: element type (default float32).\n\n"
    "Returns:\n"
    "    Tensor: a new contiguous cpu tensor.\n\n"
    "Raises:\n"
    "    RuntimeError: when shape or fill_value cannot be converted, or dtype is None.\n"
    "    TypeError: when dtype is any other non-dtype object.";
constexpr const char* eye =
    "2-d tensor with ones on the main diagonal and zeros elsewhere.\n\n"
    "Args:\n"
    "    n: number of rows, a non-negative int.\n"
    "    m: number of columns (default None: n).\n"
    "    dtype: element type (default float32).\n\n"
    "Returns:\n"
    "    Tensor: a new (n, m) tensor.\n\n"
    "Raises:\n"
    "    TypeError: when n is not a non-negative int, or dtype is neither None nor a dtype.\n"
    "    RuntimeError: when m cannot be converted to a size, or dtype is None.";
constexpr const char* arange =
    "1-d tensor of the values start, start + step, ... strictly before end.\n\n"
    "Args:\n"
    "    start: first value; with end omitted it is the end and the values start at 0.\n"
    "    end: the bound, not included (default None).\n"
    "    step: increment, may be negative (default None: 1). Values are built by repeated\n"
    "        addition in double precision, so the count can exceed the exact quotient:\n"
    "        arange(0, 1, 0.1) has 11 values.\n"
    "    dtype: element type (default float32); values are converted into it.\n\n"
    "Returns:\n"
    "    Tensor: a new 1-d tensor, empty when start is already past end.\n\n"
    "Raises:\n"
    "    ValueError: \"step must be non-zero\", \"arange: start, end and step must be finite\",\n"
    "        or \"arange: step is too small to advance from start\".\n"
    "    RuntimeError: when end or step cannot be converted, or dtype is None.\n"
    "    TypeError: when start is not a number.";
constexpr const char* tensor =
    "Tensor from a number or from nested sequences of numbers.\n\n"
    "Args:\n"
    "    data: a number (gives a 0-d tensor) or nested sequences (lists, tuples, ranges, ...)\n"
    "        of numbers; every sequence at one depth must have the same length. A str is\n"
    "        never a sequence here.\n"
    "    dtype: element type (default None: float32, whatever the data; no type is inferred).\n\n"
    "Returns:\n"
    "    Tensor: a new cpu tensor with its own memory; values are stored with the element\n"
    "    conversion (integers truncated toward zero, bool true when non-zero).\n\n"
    "Raises:\n"
    "    RuntimeError: \"ValueError: Pluvo shape mismatch in nested lists\" when lengths at one\n"
    "        depth differ; also for a leaf that is not a number, or a dtype that is not a\n"
    "        vorta.dtype.";
constexpr const char* linspace =
    "1-d tensor of steps evenly spaced values from start to end inclusive.\n\n"
    "Args:\n"
    "    start: first value.\n"
    "    end: last value.\n"
    "    steps: number of values (default 100).\n"
    "    dtype: element type (default float32). Floating types end exactly at end; integer\n"
    "        types truncate each computed value.\n\n"
    "Returns:\n"
    "    Tensor: a new 1-d tensor.\n\n"
    "Raises:\n"
    "    ValueError: \"number of steps must be greater than 0\".\n"
    "    RuntimeError: when dtype is None.\n"
    "    TypeError: when start or end is not a number, or steps not a non-negative int.";
constexpr const char* rand =
    "Tensor of uniform random values in [0, 1) from the calling thread's generator.\n\n"
    VORTA_DOC_SHAPE_ARGS
    "Returns:\n"
    "    Tensor: a new tensor, filled in index order.\n\n"
    "Raises:\n"
    "    ValueError: \"rand only supports floating point dtypes\" for an integer or bool dtype.\n"
    "    RuntimeError: when a size is not a non-negative int, or dtype is not a vorta.dtype.";
constexpr const char* randn =
    "Tensor of standard normal random values from the calling thread's generator.\n\n"
    VORTA_DOC_SHAPE_ARGS
    "Returns:\n"
    "    Tensor: a new tensor, filled in index order.\n\n"
    "Raises:\n"
    "    ValueError: \"randn only supports floating point dtypes\" for an integer or bool dtype.\n"
    "    RuntimeError: when a size is not a non-negative int, or dtype is not a vorta.dtype.";
constexpr const char* randint =
    "Tensor of random integers uniform in [low, high) from the calling thread's generator.\n\n"
    "Forms: randint(high, size), randint(high, (sizes...)), randint(low, high, size, ...)\n"
    "and randint(low, high, (sizes...)).\n\n"
    "Args:\n"
    "    low: smallest value (default 0).\n"
    "    high: one above the largest value.\n"
    "    size: the sizes, separate or as one sequence.\n"
    "    dtype: element type, keyword only (default int64); a positional dtype counts as a\n"
    "        size. Other keywords are ignored.\n\n"
    "Returns:\n"
    "    Tensor: a new tensor, filled in index order.\n\n"
    "Raises:\n"
    "    ValueError: \"randint requires at least high or (low, high)\", \"randint requires\n"
    "        size parameter\", or \"low must be less than high\".\n"
    "    RuntimeError: when low, high or a size cannot be converted, or dtype is not a\n"
    "        vorta.dtype.";
constexpr const char* empty_like =
    "Tensor of the input's shape with uninitialised elements.\n\n" VORTA_DOC_LIKE_ARGS
    VORTA_DOC_LIKE_TAIL;
constexpr const char* zeros_like =
    "Tensor of the input's shape filled with zeros.\n\n" VORTA_DOC_LIKE_ARGS VORTA_DOC_LIKE_TAIL;
constexpr const char* ones_like =
    "Tensor of the input's shape filled with ones.\n\n" VORTA_DOC_LIKE_ARGS VORTA_DOC_LIKE_TAIL;
constexpr const char* full_like =
    "Tensor of the input's shape with every element set to fill_value.\n\n" VORTA_DOC_LIKE_ARGS
    "    fill_value: a number, stored with the element conversion.\n" VORTA_DOC_LIKE_TAIL;

// ---- data in and out ----
constexpr const char* array =
    "This tensor as a NumPy array, for numpy.array(t) and numpy.asarray(t).\n\n"
    "Args:\n"
    "    dtype: the NumPy element type wanted, or None for the tensor's own (float32, float64,\n"
    "        int32, int64 or bool).\n"
    "    copy: None to share memory where possible, True to always copy, False to refuse any\n"
    "        copy.\n\n"
    "Returns:\n"
    "    numpy.ndarray: without a copy, an array over this tensor's own memory (writes show in\n"
    "    the tensor); with one, a new array of the converted values.\n\n"
    "Raises:\n"
    "    ValueError: copy=False when the requested dtype needs a conversion.";
constexpr const char* numpy =
    "A NumPy array that shares this tensor's memory.\n\n"
    "Returns:\n"
    "    numpy.ndarray: same shape, strides in bytes and element type; writes through either\n"
    "    show in the other, and the array keeps the memory alive.";
constexpr const char* dlpack =
    "Exports this tensor as a DLPack capsule (zero-copy), for from_dlpack of any library.\n\n"
    "Args:\n"
    "    stream: must be None for a cpu tensor.\n"
    "    max_version: the consumer's highest supported (major, minor) DLPack version; a\n"
    "        versioned capsule is made when it allows 1.x, a legacy capsule otherwise.\n"
    "    dl_device: None or the cpu device (1, 0).\n"
    "    copy: None or False share memory; True exports a copy.\n\n"
    "Returns:\n"
    "    PyCapsule: named \"dltensor_versioned\" or \"dltensor\".\n\n"
    "Raises:\n"
    "    ValueError: a stream for a cpu tensor, or a malformed max_version.\n"
    "    BufferError: a cuda tensor, a device other than the cpu, or an empty tensor whose\n"
    "        sizes or strides do not fit DLPack's signed 64-bit fields.";
constexpr const char* dlpack_device =
    "The DLPack device of this tensor.\n\n"
    "Returns:\n"
    "    tuple[int, int]: (1, 0), the cpu.";
constexpr const char* dtype_reduce =
    "Pickle support: the member as a call of dtype with its integer code.";
constexpr const char* reduce_ex =
    "Pickle support: how to rebuild this tensor.\n\n"
    "Args:\n"
    "    protocol: the pickle protocol; from 5 on, the elements travel as a\n"
    "        pickle.PickleBuffer, out of band when the pickler is given a buffer_callback.\n\n"
    "Returns:\n"
    "    tuple: a reconstructor and its arguments; the loaded tensor is contiguous, with the\n"
    "    same shape, element type and values.";
constexpr const char* copy =
    "copy.copy support: a new handle on the same memory.\n\n"
    "Returns:\n"
    "    Tensor: a tensor that shares this tensor's storage, shape and strides.";
constexpr const char* deepcopy =
    "copy.deepcopy support: a clone with its own memory.\n\n"
    "Args:\n"
    "    memo: the deepcopy memo dictionary (copy.deepcopy records the result there).\n\n"
    "Returns:\n"
    "    Tensor: as clone(), contiguous, with the same values.";
constexpr const char* from_numpy =
    "A tensor that shares the memory of a NumPy array (or any object with a writable buffer).\n\n"
    "Args:\n"
    "    a: an array of float32, float64, int32, int64 or bool elements, in native byte order,\n"
    "        aligned, with non-negative strides that are whole elements.\n\n"
    "Returns:\n"
    "    Tensor: a cpu tensor over the array's memory, keeping the array alive; writes show in\n"
    "    both.\n\n"
    "Raises:\n"
    "    TypeError: an object without a buffer, or an unsupported element type.\n"
    "    ValueError: negative strides, strides that are not whole elements, zero strides on a\n"
    "        dimension longer than 1, strides that may give two elements the same memory, or\n"
    "        misaligned data.\n"
    "    BufferError: a read-only array.";
constexpr const char* from_dlpack =
    "A tensor that shares the memory of any DLPack producer (NumPy arrays among them).\n\n"
    "Args:\n"
    "    obj: an object with __dlpack__ and __dlpack_device__, or an unused DLPack capsule.\n\n"
    "Returns:\n"
    "    Tensor: a cpu tensor over the producer's memory, keeping the producer alive.\n\n"
    "Raises:\n"
    "    TypeError: an object that is no DLPack producer, or an unsupported element type.\n"
    "    ValueError: a malformed or used capsule, negative strides, strides that are not\n"
    "        whole elements, strides that may give two elements the same memory, or a\n"
    "        byte_offset or strides reaching beyond addressable memory.\n"
    "    BufferError: data on a device other than the cpu, an unknown DLPack major version,\n"
    "        or a read-only producer.\n"
    "Nothing is imported when an error is raised: the capsule stays with its producer.";

// ---- Tensor: Python's number protocols and casting ----

constexpr const char* op_bool =
    "Truth value of a one-element tensor (any shape): whether its element is non-zero.\n\n"
    "Returns:\n"
    "    bool: True for a non-zero element (NaN included).\n\n"
    "Raises:\n"
    "    ValueError: \"The truth value of a tensor with more than one element is ambiguous\"\n"
    "        for a tensor of several elements or of none; use any() or all().";
constexpr const char* op_float =
    "float(t) of a one-element tensor (any shape): its element as a Python float.\n\n"
    "Returns:\n"
    "    float: the element; an int64 element becomes the nearest double.\n\n"
    "Raises:\n"
    "    TypeError: \"only one-element tensors can be converted to Python scalars\".";
constexpr const char* op_int =
    "int(t) of a one-element tensor (any shape): its element truncated toward zero.\n\n"
    "Returns:\n"
    "    int: exact for int32 and int64 elements; 0 or 1 for bool.\n\n"
    "Raises:\n"
    "    TypeError: \"only one-element tensors can be converted to Python scalars\".\n"
    "    ValueError: a NaN element, as int() raises for a float.\n"
    "    OverflowError: an infinite element, as int() raises for a float.";
constexpr const char* op_index =
    "operator.index(t) of a one-element integer or bool tensor, so range(t) and seq[t] work.\n\n"
    "Returns:\n"
    "    int: the element, exactly.\n\n"
    "Raises:\n"
    "    TypeError: \"only one-element tensors can be converted to Python scalars\", or\n"
    "        \"only integer or bool tensors can be converted to an index\" for a float tensor.";
constexpr const char* op_complex =
    "complex(t) of a one-element tensor (any shape): its element as the real part.\n\n"
    "Returns:\n"
    "    complex: the element read as float(t), with imaginary part 0.\n\n"
    "Raises:\n"
    "    TypeError: \"only one-element tensors can be converted to Python scalars\".";
constexpr const char* op_bytes =
    "bytes(t): the raw elements in logical (row-major) order, for any number of elements.\n\n"
    "Returns:\n"
    "    bytes: the element bytes as the buffer export shows them.";
constexpr const char* op_format =
    "format(t, format_spec) and f-strings: str(t) without a format string, the element formatted with one.\n\n"
    "Args:\n"
    "    format_spec: empty for the text form of any tensor; otherwise a format for the\n"
    "        element of a one-element tensor, read as its Python number (f\"{t:.3f}\").\n\n"
    "Returns:\n"
    "    str\n\n"
    "Raises:\n"
    "    TypeError: \"unsupported format string passed to Tensor.__format__\" for a non-empty\n"
    "        format string on a tensor that has not exactly one element.\n"
    "    ValueError: a format string the element's Python number does not accept.";
constexpr const char* astype =
    "A copy converted to another element type, element by element.\n\n"
    "Each element is read as a double and stored with the element conversion: floating\n"
    "values become integers truncated toward zero and saturated at the type's limits (NaN\n"
    "becomes 0), and become bool as whether they are non-zero.\n\n"
    "Args:\n"
    "    dtype: the element type of the result (a vorta.dtype member).\n"
    "    copy: when False and dtype is already this tensor's type, this very tensor is\n"
    "        returned; otherwise (the default) the result is always a new tensor.\n\n"
    "Returns:\n"
    "    Tensor: contiguous, of this tensor's shape, with its own storage (or this tensor).\n\n"
    "Raises:\n"
    "    TypeError: a dtype that is not a vorta.dtype member.";
constexpr const char* asarray =
    "A tensor from any array-like object, sharing its memory whenever that is possible.\n\n"
    "A vorta tensor, or a buffer or DLPack producer that from_numpy or from_dlpack accepts,\n"
    "is shared (writes show in both) when dtype is absent or already its type. Anything else\n"
    "is copied: read-only, misaligned, reversed, zero-stride or self-overlapping memory, and\n"
    "element types vorta lacks, which become the nearest type that holds every value (uint8,\n"
    "int8, int16 and uint16 become int32, uint32 becomes int64, float16 becomes float32). NumPy\n"
    "scalars and 0-d arrays give a 0-d tensor of their type. Numbers and nested sequences follow\n"
    "tensor(): float32 unless dtype is given, and tensor()'s errors.\n\n"
    "Args:\n"
    "    obj: a Tensor, an object with a buffer or __dlpack__, a number or nested sequences.\n"
    "    dtype: the element type of the result (a vorta.dtype member), or None.\n"
    "    copy: None to copy only when sharing is impossible, True to always copy, False to\n"
    "        never copy.\n\n"
    "Returns:\n"
    "    Tensor: the tensor itself when obj is one and nothing changes; otherwise a new tensor,\n"
    "    over obj's memory or with its own.\n\n"
    "Raises:\n"
    "    TypeError: uint64, complex or other element formats vorta cannot hold, or a dtype that\n"
    "        is not a vorta.dtype member (sequences keep tensor()'s RuntimeError).\n"
    "    ValueError: copy=False where the memory cannot be shared.\n"
    "    RuntimeError: as tensor() raises, for numbers and nested sequences.";
constexpr const char* set_num_threads =
    "Sets how many threads the library's parallel loops use from now on, for the whole process.\n\n"
    "Args:\n"
    "    n: a positive int; a count above the CPUs the process may use is capped to them.\n\n"
    "Results never depend on the count. A forked child inherits it. At start the count is\n"
    "VORTA_NUM_THREADS, else OMP_NUM_THREADS, when it holds a positive integer, else the CPUs\n"
    "the process may use.\n\n"
    "Raises:\n"
    "    TypeError: n is not an int (a bool included).\n"
    "    ValueError: n is below 1.";
constexpr const char* get_num_threads =
    "How many threads the library's parallel loops use.\n\n"
    "Returns:\n"
    "    int: the count set_num_threads or the environment gave, at most the CPUs the process\n"
    "    may use.";

}  // namespace vorta::python::doc

#undef VORTA_DOC_OPERAND
#undef VORTA_DOC_BINARY_RAISES
#undef VORTA_DOC_UNARY_TAIL
#undef VORTA_DOC_OUT_OF_PLACE
#undef VORTA_DOC_IN_PLACE
#undef VORTA_DOC_AUGMENTED
#undef VORTA_DOC_REFLECTED
#undef VORTA_DOC_COMPARE
#undef VORTA_DOC_SHAPE_ARGS
#undef VORTA_DOC_SHAPE_RAISES
#undef VORTA_DOC_LIKE_ARGS
#undef VORTA_DOC_LIKE_TAIL
#undef VORTA_DOC_VIEW_SHAPE
#undef VORTA_DOC_VIEW_RAISES

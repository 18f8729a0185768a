#include "node.h"

#include "double.h"

ValueRef NumberExpression::evaluate()
{
    return ValueRef(new Double(TypeCode::Double, evaluateNumber()));
}


{c_ideia_base}
#define QN_IDEIA_BASE "{ideia}"
input string InpIdeiaBase = "{ideia}"; // {input_ideia_base}

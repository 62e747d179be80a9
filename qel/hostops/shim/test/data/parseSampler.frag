#version 450
// A combined image-sampler, a flat integer input and one output.
layout(set = 1, binding = 7) uniform sampler2D tex;
layout(location = 2) flat in ivec2 coord;
layout(location = 0) out vec4 color;
void main()
{
   color = texelFetch(tex, coord, 0);
}

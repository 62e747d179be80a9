// A vertex program: a matrix from a constant buffer, a lit colour and a
// passed-through texture coordinate.
cbuffer Frame : register(b0)
{
   float4x4 worldViewProj;
   float4 lightDir;
   float4 tint;
};

struct VSIn {
   float4 position : POSITION;
   float3 normal : NORMAL;
   float2 uv : TEXCOORD0;
};

struct VSOut {
   float4 position : SV_Position;
   float4 colour : COLOR0;
   float2 uv : TEXCOORD0;
};

VSOut main(VSIn v)
{
   VSOut o;
   o.position = mul(worldViewProj, v.position);
   float light = max(dot(normalize(v.normal), lightDir.xyz), 0.0);
   o.colour = tint * light + float4(0.1, 0.1, 0.1, 1.0);
   o.uv = v.uv * 2.0 - 1.0;
   return o;
}

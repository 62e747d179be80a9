// Colour arithmetic with a comparison and a blend by constants.
float4 fade;
float4 key;

float4 main(float4 uv : TEXCOORD0, float4 color : COLOR0) : COLOR
{
   float4 c = color * uv;
   if (c.r > fade.x) {
      c = lerp(c, key, fade.y);
   }
   return c;
}
